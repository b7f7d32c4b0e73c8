#pragma once

// One streamed answer of the fake agent, for the session mode's "stream" scenario member and for
// the benchmarks that need the very lines the agent writes:
//   {"text": the answer | "bytes": its length in UTF-8 bytes (a Markdown answer is made up),
//    "chunk": characters per delta (default 10), "turnId", "itemId"}
// or {"file": a file holding the very lines to write} (prepared by a benchmark beforehand, so
// that making them up costs nothing while it measures).
// After answering "turn/start" the agent writes "turn/started", the answer as
// "item/agentMessage/delta" notifications of `chunk` characters, "item/completed" with the
// whole message and "turn/completed" with it as the turn's item.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace orvane::fake {

// A Markdown answer of about `bytes` UTF-8 bytes: headed sections of paragraphs, lists, a
// quote, a table and code blocks, with Turkish letters, the same every time.
inline QString streamedAnswer(qsizetype bytes)
{
    QString text;
    qsizetype written = 0;
    int section = 0;
    while (written < bytes) {
        ++section;
        QString part = QStringLiteral("## Bölüm %1: satış ve stok özeti\n\n").arg(section);
        part += QStringLiteral("Bu bölümde **%1. hafta** için sipariş, iade ve stok hareketleri "
                               "özetlenir. Değerler yerel kopyadaki `order_lines` ve "
                               "`stock_moves` tablolarından alınmıştır; ölçüler günlük "
                               "toplamların ortalamasıdır ve iadeler düşülmüştür.\n\n")
                        .arg(section);
        part += QStringLiteral(
                        "- Sipariş sayısı: %1\n- İade oranı: %%2\n- Ortalama sepet: %3 ₺\n\n")
                        .arg(120 + section % 37)
                        .arg(section % 9)
                        .arg(400 + section % 113);
        part += QStringLiteral("> Not: Kargo gecikmeleri bu haftanın rakamlarını etkiledi.\n\n");
        part += QStringLiteral(
                        "```sql\nSELECT product_name, SUM(quantity) AS adet\nFROM order_lines\n"
                        "WHERE week = %1\nGROUP BY product_name\nORDER BY adet DESC;\n```\n\n")
                        .arg(section);
        part += QStringLiteral(
                        "| Ürün | Adet |\n|---|---:|\n| Zeytinyağı | %1 |\n| Kekik balı | %2 |\n\n")
                        .arg(100 + section % 50)
                        .arg(80 + section % 40);
        written += part.toUtf8().size();
        text += part;
    }
    return text;
}

// The lines the agent writes for one streamed turn of thread `threadId`, as JSON objects.
inline QList<QJsonObject> streamedTurnMessages(const QJsonObject &spec, const QString &threadId)
{
    const QString text = spec.contains(QStringLiteral("text"))
                                 ? spec.value(QStringLiteral("text")).toString()
                                 : streamedAnswer(
                                         spec.value(QStringLiteral("bytes")).toInteger(1000));
    const qsizetype chunk = qMax<qsizetype>(1, spec.value(QStringLiteral("chunk")).toInteger(10));
    const QString turnId = spec.value(QStringLiteral("turnId")).toString(QStringLiteral("turn-1"));
    const QString itemId = spec.value(QStringLiteral("itemId")).toString(QStringLiteral("item-1"));
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                           {QStringLiteral("id"), itemId},
                           {QStringLiteral("text"), text}};

    QList<QJsonObject> messages;
    messages.reserve(text.size() / chunk + 4);
    messages.append(
            {{QStringLiteral("method"), QStringLiteral("turn/started")},
             {QStringLiteral("params"),
              QJsonObject{{QStringLiteral("threadId"), threadId},
                          {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), turnId}}}}}});
    for (qsizetype at = 0; at < text.size(); at += chunk) {
        messages.append({{QStringLiteral("method"), QStringLiteral("item/agentMessage/delta")},
                         {QStringLiteral("params"),
                          QJsonObject{{QStringLiteral("threadId"), threadId},
                                      {QStringLiteral("turnId"), turnId},
                                      {QStringLiteral("itemId"), itemId},
                                      {QStringLiteral("delta"), text.mid(at, chunk)}}}});
    }
    messages.append({{QStringLiteral("method"), QStringLiteral("item/completed")},
                     {QStringLiteral("params"),
                      QJsonObject{{QStringLiteral("threadId"), threadId},
                                  {QStringLiteral("turnId"), turnId},
                                  {QStringLiteral("item"), item}}}});
    const QJsonObject turn{{QStringLiteral("id"), turnId},
                           {QStringLiteral("status"), QStringLiteral("completed")},
                           {QStringLiteral("items"), QJsonArray{item}}};
    messages.append({{QStringLiteral("method"), QStringLiteral("turn/completed")},
                     {QStringLiteral("params"),
                      QJsonObject{{QStringLiteral("threadId"), threadId},
                                  {QStringLiteral("turn"), turn}}}});
    return messages;
}

// The same as the bytes the agent writes: one compact JSON object per line.
inline QByteArray streamedTurnLines(const QJsonObject &spec, const QString &threadId)
{
    QByteArray lines;
    for (const QJsonObject &message : streamedTurnMessages(spec, threadId))
        lines += QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    return lines;
}

} // namespace orvane::fake
