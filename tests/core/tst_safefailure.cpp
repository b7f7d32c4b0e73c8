/*
 * Tests safeFailure, which turns an agent error value or a caught exception into one of a fixed
 * set of user-facing messages. For JSON errors, a recognised error-info code decides the message
 * and takes precedence over the text. Without one, keywords in the text are matched regardless of
 * case, and anything unmatched gets a generic fallback. For exceptions, two failure types pass
 * their own message through, other exceptions are classified by their text, and an optional second
 * argument replaces the fallback.
 */
#include <core/failure.h>
#include <core/json.h>
#include <core/safefailure.h>

#include <testsupport.h>

#include <stdexcept>

using namespace orvane;

namespace {
// These are the shared expected messages; comparing against them checks which category was chosen.
const QString kFallback = QStringLiteral("Codex işlemi başarısız.");
const QString kUsage = QStringLiteral("Codex kullanım sınırına ulaşıldı. Daha sonra tekrar deneyin.");
const QString kNetwork = QStringLiteral("Ağ bağlantısı kullanılamıyor.");
const QString kTimeout = QStringLiteral("İşlem süresi doldu. Yeniden deneyin.");
} // namespace

class TestSafeFailure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void agentErrorObjects_data();
    void agentErrorObjects();
    void exceptions();
};

void TestSafeFailure::agentErrorObjects_data()
{
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QString>("message");
    // The code has a leading capital, unlike the other codes, so code matching ignores case; the
    // message "x" plays no part.
    QTest::newRow("usage limit in any case") << QByteArray(R"({"message":"x","codexErrorInfo":"UsageLimitExceeded"})") << kUsage;
    QTest::newRow("session budget") << QByteArray(R"({"codexErrorInfo":"sessionBudgetExceeded"})") << kUsage;
    QTest::newRow("context window") << QByteArray(R"({"codexErrorInfo":"contextWindowExceeded"})")
                                    << QStringLiteral("Bu konuşmanın bağlam sınırı aşıldı. Yeni bir konuşmada yeniden deneyin.");
    // The code may be an object whose key names it, with details nested inside. The message "boom"
    // is ignored because the code matched.
    QTest::newRow("stream disconnected as object")
            << QByteArray(R"({"message":"boom","codexErrorInfo":{"responseStreamDisconnected":{"httpStatusCode":502}}})")
            << QStringLiteral("Codex yanıt bağlantısı kesildi. Mesajı yeniden deneyin.");
    QTest::newRow("overloaded") << QByteArray(R"({"codexErrorInfo":"serverOverloaded"})")
                                << QStringLiteral("Codex hizmeti geçici olarak yanıt veremedi. Yeniden deneyin.");
    QTest::newRow("unauthorized") << QByteArray(R"({"codexErrorInfo":"unauthorized"})")
                                  << QStringLiteral("Codex oturumu geçersiz. Hesabı yeniden bağlayın.");
    QTest::newRow("sandbox") << QByteArray(R"({"codexErrorInfo":"sandboxError"})")
                             << QStringLiteral("Codex işlemi gerekli erişim izni olmadığı için tamamlayamadı.");
    QTest::newRow("code wins over text") << QByteArray(R"({"message":"network down","codexErrorInfo":"unauthorized"})")
                                         << QStringLiteral("Codex oturumu geçersiz. Hesabı yeniden bağlayın.");
    // "generate" contains "rate", so substring matching classifies this as a usage limit; this row
    // fixes that behaviour.
    QTest::newRow("text 'rate' matches inside words") << QByteArray(R"({"message":"could not generate"})") << kUsage;
    QTest::newRow("text quota") << QByteArray(R"({"message":"Quota reached"})") << kUsage;
    QTest::newRow("text timed out") << QByteArray(R"({"message":"request Timed Out"})") << kTimeout;
    QTest::newRow("text dns") << QByteArray(R"({"message":"DNS failure"})") << kNetwork;
    // An unrecognised code leaves the text to decide, and "bad thing" matches no keyword, so the
    // fallback is used.
    QTest::newRow("other code, plain text") << QByteArray(R"({"message":"bad thing","codexErrorInfo":"other"})") << kFallback;
    // A bare JSON string is treated as the message text itself.
    QTest::newRow("string error") << QByteArray(R"("connection reset")") << kNetwork;
    QTest::newRow("null") << QByteArray("null") << kFallback;
}

void TestSafeFailure::agentErrorObjects()
{
    QFETCH(QByteArray, error);
    QFETCH(QString, message);
    QCOMPARE(safeFailure(*json::parse(error)), message);
}

void TestSafeFailure::exceptions()
{
    const QString own = QStringLiteral("Codex bağlantısı kesildi.");
    // These two types carry a message already meant for the user, so it is returned unchanged and
    // not classified.
    QCOMPARE(safeFailure(std::make_exception_ptr(CodexFailure(own))), own);
    QCOMPARE(safeFailure(std::make_exception_ptr(CodexThreadUnavailable(own))), own);
    // Any other failure is classified by its text.
    QCOMPARE(safeFailure(std::make_exception_ptr(std::runtime_error("Connection refused"))), kNetwork);
    // This is a named failure type, but it is not a pass-through one, so its text is classified
    // and yields the timeout message.
    QCOMPARE(safeFailure(std::make_exception_ptr(AuthFailure(QStringLiteral("Oturum süresi expired")))), kTimeout);
    // "boom" matches no keyword, so the caller's second argument is returned instead of the
    // generic fallback.
    QCOMPARE(safeFailure(std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("x")), QStringLiteral("x"));
    // An empty exception pointer and a thrown int, which has no text, both get the fallback.
    QCOMPARE(safeFailure(std::exception_ptr()), kFallback);
    QCOMPARE(safeFailure(std::make_exception_ptr(42)), kFallback);
}

ORVANE_TEST_MAIN(TestSafeFailure)
#include "tst_safefailure.moc"
