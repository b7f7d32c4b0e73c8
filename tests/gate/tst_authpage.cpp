// The sign-in screen: the field rules, what the screen shows for each state of the session
// repository, registration with the cloud's rules and policies, and the second-factor step by
// the methods the challenge offers. Real repository against the local cloud.
#include "gatebed.h"

#include <ui/authformrules.h>
#include <ui/orvaneauthpage.h>

#include <testsupport.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers Field so that it can be a QTest data column.
Q_DECLARE_METATYPE(AuthFormRules::Field)

namespace {

using Field = AuthFormRules::Field;

// Wraps field rules in the register.fields shape that AuthFormRules::validate reads.
QJsonObject rules(const QJsonObject &fields)
{
    return QJsonObject{{u"register"_s, QJsonObject{{u"fields"_s, fields}}}};
}

template<typename T>
T *child(QWidget *page, const QString &name)
{
    // A missing child logs its name and returns null.
    T *found = page->findChild<T *>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

bool shown(QWidget *page, const QString &name)
{
    // Visibility is measured relative to the page, so a widget counts as shown exactly when
    // showing the page would show it.
    QWidget *widget = page->findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(page);
}

// Returns an empty string for a missing or hidden label.
QString shownText(QWidget *page, const QString &name)
{
    auto *label = page->findChild<QLabel *>(name);
    return label && label->isVisibleTo(page) ? label->text() : QString();
}

// The body of the last request to `path`, as the cloud received it.
QJsonObject sentBody(DevCloudFixture &cloud, const QString &path)
{
    // The fixture keeps each body as JSON text; text that does not parse yields an empty object.
    const QJsonValue body = cloud.requests(path).last().toObject().value(u"body"_s);
    return QJsonDocument::fromJson(body.toString().toUtf8()).object();
}

void type(QWidget *page, const QString &field, const QString &text)
{
    // (QTest::keyClicks takes Latin-1 only.)
    child<QLineEdit>(page, field)->setText(text);
}

} // namespace

class TestAuthPage final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fieldRules_data();
    void fieldRules();
    void policyTextsLoseTheirTags_data();
    void policyTextsLoseTheirTags();

    void onlyTheWaitingTextUntilTheSessionWasChecked();
    void signInValidatesWhenSubmittedAndKeepsTheEmail();
    void registrationFollowsTheCloudsRulesAndPolicies();
    void rulesThatDoNotLoadKeepRegistrationClosed();
    void challengeViewFollowsTheOfferedMethods_data();
    void challengeViewFollowsTheOfferedMethods();
    void challengeSendsTheChosenMethodAndClearsTheCode();
    void deviceApprovalDisablesTheCodeWhilePolling();

private:
    OrvaneAuthPage *checkedPage();

    std::unique_ptr<GateBed> m_bed;
    std::unique_ptr<OrvaneAuthPage> m_page;
};

void TestAuthPage::init()
{
    // A fresh bed per test, so request counts and sessions start clean.
    m_bed = std::make_unique<GateBed>();
    QVERIFY(m_bed->start());
}

void TestAuthPage::cleanup()
{
    // The page goes first because it holds the bed's session pointer.
    m_page.reset();
    m_bed.reset();
}

// Replaces any earlier page and awaits restore, so the returned page is already past the waiting
// text.
OrvaneAuthPage *TestAuthPage::checkedPage()
{
    m_page = std::make_unique<OrvaneAuthPage>(m_bed->session);
    m_page->resize(900, 900);
    m_page->show();
    test::await(m_bed->session->restore());
    return m_page.get();
}

// ---- the rules -------------------------------------------------------------------------------

void TestAuthPage::fieldRules_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("registerMode");
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("error");

    // An empty config makes fieldRules pass nullopt, meaning the rules never loaded.
    const QJsonObject none;
    // The name minimum is given as text ("4") and the others as numbers, so both forms are
    // exercised.
    const QJsonObject configured = rules(
            QJsonObject{{u"email"_s, QJsonObject{{u"minlength"_s, 8}, {u"maxlength"_s, 12}}},
                        {u"name"_s, QJsonObject{{u"minlength"_s, u"4"_s}}},
                        {u"password"_s, QJsonObject{{u"minlength"_s, 3}, {u"maxlength"_s, 5}}}});
    const QString tooShort8 = u"En az 8 karakter girin."_s;

    // Sign-in mode only asks for something; the length rules do not apply.
    QTest::newRow("sign-in: one-character password")
            << Field::Password << u"x"_s << false << configured << QString();
    QTest::newRow("sign-in: empty password")
            << Field::Password << QString() << false << none << u"En az 1 karakter girin."_s;
    // A 300-character password passes although the rules cap passwords at 5.
    QTest::newRow("sign-in: long password, no maximum")
            << Field::Password << QString(300, u'p') << false << configured << QString();
    // ad@alan has no dot after the @, so the pattern rejects it.
    QTest::newRow("sign-in: e-mail pattern") << Field::Email << u"ad@alan"_s << false << none
                                             << u"Geçerli bir e-posta adresi girin."_s;
    // The surrounding spaces are trimmed before the pattern check.
    QTest::newRow("sign-in: e-mail trimmed")
            << Field::Email << u"  ad@alan.tr  "_s << false << none << QString();
    // Three spaces trim to an empty string, which fails the one-character minimum.
    QTest::newRow("sign-in: blank e-mail")
            << Field::Email << u"   "_s << false << none << u"En az 1 karakter girin."_s;
    // Register mode without rules: 8 for the password, 2 for the others.
    QTest::newRow("register: default password minimum")
            << Field::Password << u"1234567"_s << true << none << tooShort8;
    QTest::newRow("register: default password met")
            << Field::Password << u"12345678"_s << true << none << QString();
    // The password is not trimmed, so the spaces count: 8 code units meet the default minimum.
    QTest::newRow("register: password not trimmed")
            << Field::Password << u"  12345 "_s << true << none << QString();
    // The name trims to "A", one character, below the default of 2.
    QTest::newRow("register: default name minimum")
            << Field::Name << u" A "_s << true << none << u"En az 2 karakter girin."_s;
    QTest::newRow("register: no default maximum")
            << Field::Name << QString(500, u'a') << true << none << QString();
    // Register mode with rules, numbers or their text.
    QTest::newRow("register: rule minimum")
            << Field::Password << u"ab"_s << true << configured << u"En az 3 karakter girin."_s;
    // "abcdef" has 6 characters, over the rule's maximum of 5.
    QTest::newRow("register: rule maximum") << Field::Password << u"abcdef"_s << true << configured
                                            << u"En fazla 5 karakter girin."_s;
    // "Ali" has 3 characters, under the minimum of 4 that was given as text.
    QTest::newRow("register: rule minimum as text")
            << Field::Name << u"Ali"_s << true << configured << u"En az 4 karakter girin."_s;
    QTest::newRow("register: e-mail length before pattern")
            << Field::Email << u"a@b.c"_s << true << configured << tooShort8;
    // 15 characters exceed the e-mail maximum of 12.
    QTest::newRow("register: e-mail too long") << Field::Email << u"adsoyad@alan.tr"_s << true
                                               << configured << u"En fazla 12 karakter girin."_s;
    QTest::newRow("register: e-mail fits")
            << Field::Email << u"ad@alan.tr"_s << true << configured << QString();
    // UTF-16 code units: an emoji counts twice.
    QTest::newRow("register: surrogate pairs count twice")
            << Field::Password << u"a😀b"_s << true << configured << QString();
    // 2 + 2 + 2 = 6 code units, over the maximum of 5.
    QTest::newRow("register: surrogate pair over maximum")
            << Field::Password << u"ab😀cd"_s << true << configured
            << u"En fazla 5 karakter girin."_s;
    // The e-mail pattern, as the web writes it: no white space (of any kind) and no second @.
    QTest::newRow("e-mail: two at signs") << Field::Email << u"a@b@c.tr"_s << false << none
                                          << u"Geçerli bir e-posta adresi girin."_s;
    QTest::newRow("e-mail: inner space") << Field::Email << u"a b@c.tr"_s << false << none
                                         << u"Geçerli bir e-posta adresi girin."_s;
    QTest::newRow("e-mail: no-break space") << Field::Email << u"a\u00a0b@c.tr"_s << false << none
                                            << u"Geçerli bir e-posta adresi girin."_s;
    // The only dot comes before the @, so the part after it has none.
    QTest::newRow("e-mail: no dot after at") << Field::Email << u"a.b@ctr"_s << false << none
                                             << u"Geçerli bir e-posta adresi girin."_s;
    // Non-ASCII letters pass the pattern.
    QTest::newRow("e-mail: Turkish letters")
            << Field::Email << u"çağrı@örnek.com.tr"_s << false << none << QString();
}

void TestAuthPage::fieldRules()
{
    QFETCH(Field, field);
    QFETCH(QString, value);
    QFETCH(bool, registerMode);
    QFETCH(QJsonObject, config);
    QFETCH(QString, error);
    const std::optional<QJsonObject> rulesLoaded = config.isEmpty() ? std::nullopt
                                                                    : std::optional(config);
    // value_or maps "no error" to an empty string so it can be compared with the column.
    QCOMPARE(AuthFormRules::validate(field, value, registerMode, rulesLoaded).value_or(QString()),
             error);
}

void TestAuthPage::policyTextsLoseTheirTags_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("bold word kept")
            << u"<b>Koşulları</b> kabul ediyorum."_s << u"Koşulları kabul ediyorum."_s;
    QTest::newRow("link with attributes")
            << u"<a href=\"https://x.tr/?a=1&b=2\">Bildirim</a>’i okudum"_s
            << u"Bildirim’i okudum"_s;
    // Everything from a "<" to the next ">" is removed even when it is not a real tag: "< 4 ve 5
    // >" goes, leaving two spaces.
    QTest::newRow("no tags") << u"3 < 4 ve 5 > 2"_s << u"3  2"_s;
    // A "<" with no closing ">" is kept as text.
    QTest::newRow("unclosed") << u"Metin <b"_s << u"Metin <b"_s;
}

void TestAuthPage::policyTextsLoseTheirTags()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(AuthFormRules::withoutTags(html), text);
}

// ---- the screen ------------------------------------------------------------------------------

void TestAuthPage::onlyTheWaitingTextUntilTheSessionWasChecked()
{
    // The page is shown before restore, so only the waiting text is visible.
    m_page = std::make_unique<OrvaneAuthPage>(m_bed->session);
    m_page->show();
    QWidget *page = m_page.get();
    QCOMPARE(shownText(page, u"subtitle"_s), u"Orvane hesabınızla giriş yapın"_s);
    QCOMPARE(shownText(page, u"checking"_s), u"Oturum kontrol ediliyor…"_s);
    QVERIFY(!shown(page, u"credentials"_s));
    QVERIFY(!shown(page, u"challenge"_s));

    test::await(m_bed->session->restore());
    // After restore the page is in sign-in mode: only the e-mail and password fields, and no
    // restore control.
    QVERIFY(!shown(page, u"checking"_s));
    QVERIFY(shown(page, u"credentials"_s));
    QVERIFY(shown(page, u"email"_s));
    QVERIFY(shown(page, u"password"_s));
    QVERIFY(!shown(page, u"name"_s));
    QVERIFY(!shown(page, u"passwordRepeat"_s));
    QVERIFY(!shown(page, u"restore"_s));
    QCOMPARE(child<QPushButton>(page, u"submit"_s)->text(), u"Giriş yap"_s);
    QCOMPARE(child<QPushButton>(page, u"toggleMode"_s)->text(), u"Hesabınız yok mu? Kayıt olun"_s);
}

void TestAuthPage::signInValidatesWhenSubmittedAndKeepsTheEmail()
{
    QWidget *page = checkedPage();
    // The e-mail has no dot after the @, so submitting fails validation locally.
    type(page, u"email"_s, u"ayse@gate"_s);
    type(page, u"password"_s, u"x"_s);
    QVERIFY(!shown(page, u"emailError"_s)); // nothing while typing
    child<QPushButton>(page, u"submit"_s)->click();
    QCOMPARE(shownText(page, u"emailError"_s), u"Geçerli bir e-posta adresi girin."_s);
    QVERIFY(!shown(page, u"passwordError"_s));
    test::spin(100ms);
    // The spin gives any request time to reach the cloud; none was sent.
    QCOMPARE(m_bed->cloud.requestCount(u"/api/auth/login"_s), 0);

    // A one-character password is sent; the refusal keeps what was typed.
    type(page, u"email"_s, u"ayse@gate.test"_s);
    // Return in the password field submits. The cloud refuses the one-character password, and both
    // fields keep what was typed.
    QTest::keyClick(child<QLineEdit>(page, u"password"_s), Qt::Key_Return);
    QVERIFY(waitUntil(
            [&] { return m_bed->session->error().has_value() && !m_bed->session->busy(); }));
    QVERIFY(!shown(page, u"emailError"_s));
    QVERIFY(!shownText(page, u"error"_s).isEmpty());
    // The cloud's texts are shown as they are, never read as markup.
    for (const QString &name : {u"error"_s, u"notice"_s})
        QCOMPARE(child<QLabel>(page, name)->textFormat(), Qt::PlainText);
    QVERIFY(shown(page, u"restore"_s));
    QCOMPARE(child<QLineEdit>(page, u"password"_s)->text(), u"x"_s);

    // The eye shows the password; signing in clears it and keeps the e-mail.
    auto *password = child<QLineEdit>(page, u"password"_s);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // The visibility action switches the field from Password to Normal echo mode.
    child<QAction>(page, u"passwordVisibility"_s)->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    type(page, u"password"_s, kAysePassword);
    child<QPushButton>(page, u"submit"_s)->click();
    QVERIFY(waitUntil([&] { return m_bed->session->signedIn(); }));
    // A successful sign-in empties the password field but keeps the e-mail.
    QVERIFY(waitUntil([&] { return password->text().isEmpty(); }));
    QCOMPARE(child<QLineEdit>(page, u"email"_s)->text(), kAyse);
}

void TestAuthPage::registrationFollowsTheCloudsRulesAndPolicies()
{
    QWidget *page = checkedPage();
    // An error is set first so the test can show that switching modes clears it.
    m_bed->session->setError(u"eski hata"_s);
    type(page, u"password"_s, u"gizli"_s);
    child<QPushButton>(page, u"toggleMode"_s)->click();
    // Switching clears the passwords and the error, and loads the rules.
    QVERIFY(m_page->registerMode());
    QCOMPARE(child<QLineEdit>(page, u"password"_s)->text(), QString());
    QCOMPARE(m_bed->session->error(), std::nullopt);
    QCOMPARE(shownText(page, u"subtitle"_s), u"Orvane hesabı oluşturun"_s);
    // The rules load asynchronously; the register-only fields are checked once they have arrived.
    QVERIFY(waitUntil(
            [&] { return m_bed->session->authConfig().has_value() && !m_bed->session->busy(); }));
    QVERIFY(shown(page, u"name"_s));
    QVERIFY(shown(page, u"passwordRepeat"_s));
    QVERIFY(!shown(page, u"reloadRules"_s));
    QCOMPARE(child<QPushButton>(page, u"submit"_s)->text(), u"Kayıt ol"_s);
    QVERIFY(child<QPushButton>(page, u"submit"_s)->isEnabled());
    QCOMPARE(child<QPushButton>(page, u"toggleMode"_s)->text(), u"Hesabınız var mı? Giriş yapın"_s);

    // One row per policy: required ones marked, descriptions without tags.
    QCOMPARE(child<QCheckBox>(page, u"policy:terms"_s)->text(), u"Kullanım Koşulları *"_s);
    QCOMPARE(shownText(page, u"policyText:terms"_s),
             u"Orvane Koşulları’nı okudum ve kabul ediyorum."_s);
    QCOMPARE(child<QCheckBox>(page, u"policy:7"_s)->text(), u"Sözleşme *"_s);
    // An "&" in a title is shown (doubled, so that it is no shortcut mark).
    QCOMPARE(child<QCheckBox>(page, u"policy:news"_s)->text(), u"Bülten && Duyurular"_s);
    QVERIFY(!page->findChild<QLabel *>(u"policyText:news"_s));
    QVERIFY(!child<QCheckBox>(page, u"policy:terms"_s)->isChecked());

    // The cloud's lengths: name 3–20, password 10–16; the repeat must match.
    type(page, u"email"_s, u"yeni@gate.test"_s);
    type(page, u"name"_s, u"Al"_s);
    type(page, u"password"_s, u"çok-uzun-bir-parola"_s);
    type(page, u"passwordRepeat"_s, u"başka"_s);
    child<QPushButton>(page, u"submit"_s)->click();
    QCOMPARE(shownText(page, u"nameError"_s), u"En az 3 karakter girin."_s);
    QCOMPARE(shownText(page, u"passwordError"_s), u"En fazla 16 karakter girin."_s);
    QCOMPARE(shownText(page, u"passwordRepeatError"_s), u"Parolalar eşleşmiyor."_s);
    QVERIFY(!shown(page, u"emailError"_s));

    // Valid fields, a required policy left open: the repository refuses before sending.
    type(page, u"name"_s, u"Ali Veli"_s);
    type(page, u"password"_s, u"yeni-parola1"_s);
    type(page, u"passwordRepeat"_s, u"yeni-parola1"_s);
    child<QCheckBox>(page, u"policy:terms"_s)->click();
    child<QPushButton>(page, u"submit"_s)->click();
    QVERIFY(waitUntil([&] { return m_bed->session->error().has_value(); }));
    QCOMPARE(shownText(page, u"error"_s), u"Zorunlu sözleşmeleri onaylayın."_s);
    QCOMPARE(m_bed->cloud.requestCount(u"/api/auth/register"_s), 0);

    child<QCheckBox>(page, u"policy:7"_s)->click();
    // Only the two checked policies appear; the unchecked news policy is absent from the answers.
    QCOMPARE(m_page->policyAnswers(), (QHash<QString, bool>{{u"terms"_s, true}, {u"7"_s, true}}));
    child<QPushButton>(page, u"submit"_s)->click();
    QVERIFY(waitUntil([&] { return m_bed->session->signedIn(); }));
    // The register request carries exactly the answers from the page.
    QCOMPARE(sentBody(m_bed->cloud, u"/api/auth/register"_s).value(u"policies"_s).toObject(),
             (QJsonObject{{u"terms"_s, true}, {u"7"_s, true}}));
}

void TestAuthPage::rulesThatDoNotLoadKeepRegistrationClosed()
{
    QWidget *page = checkedPage();
    // The fault hits the rules request. The page shows the generic failure text, not the fault's
    // message, and keeps submit disabled until the rules load.
    m_bed->cloud.injectFault(QJsonObject{{u"path"_s, u"/api/mobile/auth-config"_s},
                                         {u"status"_s, 503},
                                         {u"code"_s, u"maintenance"_s},
                                         {u"message"_s, u"Bakım"_s}});
    m_page->toggleRegisterMode();
    QVERIFY(waitUntil([&] { return !m_bed->session->busy() && m_bed->session->error(); }));
    QCOMPARE(shownText(page, u"error"_s),
             u"İşlem tamamlanamadı. Bilgilerinizi kontrol edip tekrar deneyin."_s);
    QVERIFY(shown(page, u"reloadRules"_s));
    QVERIFY(!child<QPushButton>(page, u"submit"_s)->isEnabled());

    // The reload succeeds, so the fault did not outlast the first load.
    child<QPushButton>(page, u"reloadRules"_s)->click();
    QVERIFY(waitUntil(
            [&] { return m_bed->session->authConfig().has_value() && !m_bed->session->busy(); }));
    QVERIFY(!shown(page, u"reloadRules"_s));
    QVERIFY(child<QPushButton>(page, u"submit"_s)->isEnabled());
    QVERIFY(shown(page, u"policy:terms"_s));
}

void TestAuthPage::challengeViewFollowsTheOfferedMethods_data()
{
    // The e-mail picks a seeded account with a challenge. entries lists the method box's labels in
    // order, and device and passkey say whether those views are shown.
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("passkey");

    const QString totp = u"Doğrulayıcı uygulama kodu"_s;
    const QString recovery = u"Kurtarma kodu"_s;
    // The entries keep the challenge's order; "totp" stays selected while offered.
    QTest::newRow("all three") << u"iki@gate.test"_s << QStringList{recovery, totp} << 1 << true
                               << false;
    QTest::newRow("authenticator only")
            << u"kod@gate.test"_s << QStringList{totp} << 0 << false << false;
    // No code methods means no method box, so selected (-1) is never read.
    QTest::newRow("trusted device only")
            << u"cihaz@gate.test"_s << QStringList{} << -1 << true << false;
    QTest::newRow("unknown method")
            << u"passkey@gate.test"_s << QStringList{} << -1 << false << true;
}

void TestAuthPage::challengeViewFollowsTheOfferedMethods()
{
    QFETCH(QString, email);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(bool, device);
    QFETCH(bool, passkey);

    QWidget *page = checkedPage();
    type(page, u"email"_s, email);
    type(page, u"password"_s, email.section(u'@', 0, 0) + u"-parola"_s);
    child<QPushButton>(page, u"submit"_s)->click();
    QVERIFY(waitUntil(
            [&] { return m_bed->session->challenge().has_value() && !m_bed->session->busy(); }));

    QCOMPARE(shownText(page, u"subtitle"_s), u"Orvane hesabınızı doğrulayın"_s);
    QVERIFY(!shown(page, u"credentials"_s));
    QVERIFY(shown(page, u"challenge"_s));
    // The password is cleared once a challenge is pending.
    QCOMPARE(child<QLineEdit>(page, u"password"_s)->text(), QString());
    // The method box, code field and verify button appear only when at least one code method is
    // offered.
    const bool withCode = !entries.isEmpty();
    QCOMPARE(shown(page, u"method"_s), withCode);
    QCOMPARE(shown(page, u"code"_s), withCode);
    QCOMPARE(shown(page, u"verify"_s), withCode);
    if (withCode) {
        auto *method = child<QComboBox>(page, u"method"_s);
        QStringList labels;
        for (int i = 0; i < method->count(); ++i)
            labels.append(method->itemText(i));
        QCOMPARE(labels, entries);
        QCOMPARE(method->currentIndex(), selected);
    }
    QCOMPARE(shown(page, u"deviceApproval"_s), device);
    QCOMPARE(shown(page, u"passkey"_s), passkey);
    if (passkey) {
        QCOMPARE(shownText(page, u"passkey"_s),
                 u"Bu hesap yalnız Passkey ile doğrulama istiyor. Masaüstü Passkey desteği henüz "
                 u"mevcut değil; güvenlik adımı atlanamaz."_s);
    }
    QVERIFY(shown(page, u"back"_s));

    // Going back drops the pending challenge and returns to the credential fields.
    child<QPushButton>(page, u"back"_s)->click();
    QCOMPARE(m_bed->session->challenge(), std::nullopt);
    QVERIFY(shown(page, u"credentials"_s));
}

void TestAuthPage::challengeSendsTheChosenMethodAndClearsTheCode()
{
    QWidget *page = checkedPage();
    type(page, u"email"_s, u"iki@gate.test"_s);
    type(page, u"password"_s, u"iki-parola"_s);
    child<QPushButton>(page, u"submit"_s)->click();
    QVERIFY(waitUntil(
            [&] { return m_bed->session->challenge().has_value() && !m_bed->session->busy(); }));

    // An empty code is not sent.
    child<QPushButton>(page, u"verify"_s)->click();
    QCOMPARE(shownText(page, u"codeError"_s), u"Kodunuzu girin."_s);

    // Choosing another method clears what was typed.
    type(page, u"code"_s, u"123456"_s);
    auto *method = child<QComboBox>(page, u"method"_s);
    method->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which fires only on user interaction, so the test
    // emits it itself.
    Q_EMIT method->activated(0);
    QCOMPARE(m_page->selectedMethod(), u"recovery_code"_s);
    QCOMPARE(child<QLineEdit>(page, u"code"_s)->text(), QString());

    // A wrong code: the code is cleared, the challenge stays.
    type(page, u"code"_s, u"ZZZZ-9999"_s);
    QTest::keyClick(child<QLineEdit>(page, u"code"_s), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return !m_bed->session->busy() && m_bed->session->error(); }));
    QCOMPARE(child<QLineEdit>(page, u"code"_s)->text(), QString());
    QVERIFY(m_bed->session->challenge().has_value());
    QCOMPARE(sentBody(m_bed->cloud, u"/api/auth/second-factor/finish"_s).value(u"method"_s),
             QJsonValue(u"recovery_code"_s));

    type(page, u"code"_s, u"AAAA-1111"_s);
    child<QPushButton>(page, u"verify"_s)->click();
    QVERIFY(waitUntil([&] { return m_bed->session->signedIn(); }));
}

void TestAuthPage::deviceApprovalDisablesTheCodeWhilePolling()
{
    QWidget *page = checkedPage();
    type(page, u"email"_s, u"iki@gate.test"_s);
    type(page, u"password"_s, u"iki-parola"_s);
    child<QPushButton>(page, u"submit"_s)->click();
    QVERIFY(waitUntil(
            [&] { return m_bed->session->challenge().has_value() && !m_bed->session->busy(); }));
    QVERIFY(child<QPushButton>(page, u"deviceApproval"_s)->isEnabled());

    // While polling for device approval, the code entry and the approval button are disabled, but
    // the method box and back stay usable and a notice is shown.
    child<QPushButton>(page, u"deviceApproval"_s)->click();
    QVERIFY(waitUntil([&] {
        return m_bed->session->deviceApproval().has_value() && !m_bed->session->busy();
    }));
    QVERIFY(!child<QLineEdit>(page, u"code"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(page, u"verify"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(page, u"deviceApproval"_s)->isEnabled());
    QVERIFY(child<QComboBox>(page, u"method"_s)->isEnabled());
    QVERIFY(child<QPushButton>(page, u"back"_s)->isEnabled());
    QVERIFY(!shownText(page, u"notice"_s).isEmpty());

    // The cloud approves, and polling ends in a sign-in within 10 s.
    m_bed->cloud.decideApproval(u"approve"_s);
    QVERIFY(waitUntil([&] { return m_bed->session->signedIn(); }, 10s));
}

// Runs the tests under a QApplication, since the page needs widgets.
ORVANE_TEST_MAIN_APP(QApplication, TestAuthPage)
#include "tst_authpage.moc"
