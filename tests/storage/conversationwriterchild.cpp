// Saves ever newer conversation lists into one file until it is killed. Version v holds
// listSize(v) conversations titled "v<v> #<i>"; after each save completes it prints "saved v".
// Usage: conversationwriterchild <file> <first version>
#include <storage/jsonconversationstore.h>

#include <testsupport.h>

#include <QCoreApplication>

#include <cstdio>

using namespace orvane;

namespace {

int listSize(qint64 version)
{
    return int(200 + (version % 7) * 250);
}

QList<Conversation> listFor(qint64 version)
{
    QList<Conversation> list;
    const int size = listSize(version);
    list.reserve(size);
    for (int i = 0; i < size; ++i) {
        list.append(Conversation{
                QStringLiteral("019a3c2e-7d4b-7c11-9f0e-%1").arg(i, 12, 10, QLatin1Char('0')),
                QStringLiteral("v%1 #%2 Çalışma alanı özeti").arg(version).arg(i),
                QStringLiteral("2026-12-16T07:07:53.120Z"),
                QStringLiteral("2026-12-16T07:07:53.120Z"),
                QStringLiteral("open"),
                11,
                version});
    }
    return list;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    JsonConversationStore store(QString::fromLocal8Bit(argv[1]));
    for (qint64 version = QByteArray(argv[2]).toLongLong();; ++version) {
        test::await(store.save(listFor(version)));
        std::printf("saved %lld\n", static_cast<long long>(version));
        std::fflush(stdout);
    }
}
