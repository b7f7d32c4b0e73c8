/*
 * Generates row data for the four mirrored tables, and a simple label and value for any other
 * table. data builds a fresh record for a table, and edited changes a few fields of an existing
 * one. Both draw every value from m_random, which the constructor seeds, through pick and money.
 * The values a seed produces therefore depend on the order of the calls and of the draws within
 * them.
 */
#include "mirrordatagen.h"

#include <QCborArray>

#include <cmath>

namespace orvane::devcloud {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The lists are UTF-8 literals turned into QString by text, so generated rows carry non-ASCII
// characters.
const char *const kFirstNames[] = {"Ayşe",   "Mehmet", "Zeynep", "Çağla",   "Işıl",  "Gökhan",
                                   "Şule",   "Ömer",   "Ümit",   "İbrahim", "Elif",  "Burak",
                                   "Gülşen", "Oğuz",   "Derya",  "Can",     "Özlem", "Selim",
                                   "Büşra",  "Tuğba",  "Emre",   "Nur",     "Hakan", "Sevgi"};
const char *const kLastNames[] = {"Yılmaz",  "Kaya",   "Demir",  "Şahin",   "Çelik",
                                  "Öztürk",  "Aydın",  "Arslan", "Doğan",   "Kılıç",
                                  "Güneş",   "Yıldız", "Koç",    "Özdemir", "Çetin",
                                  "Erdoğan", "Kurt",   "Aksoy",  "Polat",   "Şimşek"};
const char *const kCities[] = {"İstanbul",
                               "Ankara",
                               "İzmir",
                               "Bursa",
                               "Eskişehir",
                               "Muğla",
                               "Şanlıurfa",
                               "Çanakkale",
                               "Trabzon",
                               "Gaziantep",
                               "Kayseri",
                               "Diyarbakır",
                               "Ağrı",
                               "Düzce"};
const char *const kTags[] = {
        "sadık", "toptan", "öğrenci", "kurumsal", "yeni", "indirimli", "öncelikli"};
const char *const kProducts[] = {"Kurşun kalem HB",
                                 "Spiralli defter A4",
                                 "Tükenmez kalem mavi",
                                 "Silgi",
                                 "Cetvel 30 cm",
                                 "Plastik klasör",
                                 "Boya kalemi 12’li",
                                 "Yapışkan not kağıdı",
                                 "Fosforlu kalem",
                                 "Makas",
                                 "Zımba makinesi",
                                 "Dosya kağıdı 500’lü",
                                 "Çizim bloğu",
                                 "Suluboya seti",
                                 "Ajanda 2026"};
const char *const kCategories[] = {
        "Yazı gereçleri", "Defter ve bloklar", "Ofis malzemeleri", "Sanat", "Dosyalama"};
const char *const kColours[] = {"mavi", "kırmızı", "yeşil", "siyah", "sarı", "mor"};
const char *const kStatuses[] = {"hazırlanıyor", "kargoda", "teslim edildi", "iptal", "iade"};
const char *const kNotes[] = {"Kapıya bırakılabilir.",
                              "Faturayı şirket adına kesin.",
                              "Hediye paketi olsun.",
                              "Öğleden sonra teslim edin.",
                              "Müşteri aranmadan gelmeyin; zil çalışmıyor."};

// Gives an array's length at compile time, so adding a word to a list needs no count update.
template<int N>
constexpr int countOf(const char *const (&)[N])
{
    return N;
}

} // namespace

MirrorDataGenerator::MirrorDataGenerator(quint32 seed)
    : m_random(seed)
{}

// Draws an index below count; count must not exceed the list's length.
QString MirrorDataGenerator::pick(const char *const *list, int count)
{
    return text(list[m_random.bounded(count)]);
}

// Returns low plus a whole number of steps, so values stay on the step grid. For example, money(0,
// 5000, 0.5) has 10000 steps and draws 0..10000, giving 0.0 up to 5000.0 in halves. The division
// truncates, so a range that is not a whole number of steps stops below high.
double MirrorDataGenerator::money(double low, double high, double step)
{
    const int steps = int((high - low) / step);
    return low + step * m_random.bounded(steps + 1);
}

QCborMap MirrorDataGenerator::data(const QString &table, qint64 id, qint64 related)
{
    // Clamped to at least 1 so that bounded(related) gets a positive bound. With related 0 every
    // customerID or orderID is 1; otherwise they fall in 1..related.
    related = std::max<qint64>(related, 1);
    if (table == QLatin1String("customers")) {
        const QString first = pick(kFirstNames, countOf(kFirstNames));
        const QString last = pick(kLastNames, countOf(kLastNames));
        QCborMap contact;
        // One draw in five (a zero out of bounded(5)) gives a null phone.
        contact.insert(key("phone"),
                       m_random.bounded(5) == 0
                               ? QCborValue(QCborValue::Null)
                               : QCborValue(QStringLiteral("+90 5%1%2 %3 %4 %5")
                                                    .arg(m_random.bounded(3, 6))
                                                    .arg(m_random.bounded(10))
                                                    .arg(m_random.bounded(100, 1000))
                                                    .arg(m_random.bounded(10, 100))
                                                    .arg(m_random.bounded(10, 100))));
        contact.insert(key("email"), QStringLiteral("musteri%1@ornek.com.tr").arg(id));
        QCborArray tags;
        // Zero to two tags are drawn independently, so the same tag can appear twice.
        for (int i = m_random.bounded(3); i > 0; --i)
            tags.append(pick(kTags, countOf(kTags)));
        // Map entries are built in list order, so moving an entry changes the values a given seed
        // produces.
        return QCborMap{{key("fullName"), QString(first + u' ' + last)},
                        {key("city"), pick(kCities, countOf(kCities))},
                        {key("contact"), contact},
                        {key("loyaltyPoints"), qint64(m_random.bounded(5000))},
                        {key("balance"), money(0, 5000, 0.5)},
                        {key("isActive"), m_random.bounded(10) != 0},
                        {key("tags"), tags}};
    }
    if (table == QLatin1String("products")) {
        // The barcode is derived from the id: id 7 gives 869100000007.
        return QCborMap{{key("name"), pick(kProducts, countOf(kProducts))},
                        {key("category"), pick(kCategories, countOf(kCategories))},
                        {key("unitPrice"), money(2, 450, 0.25)},
                        {key("stock"), qint64(m_random.bounded(800))},
                        {key("attributes"),
                         QCborMap{{key("renk"), pick(kColours, countOf(kColours))},
                                  {key("barkod"), QStringLiteral("869%1").arg(100000000 + id)},
                                  {key("desi"),
                                   m_random.bounded(4) == 0 ? QCborValue(QCborValue::Null)
                                                            : QCborValue(money(0.5, 5, 0.5))}}}};
    }
    if (table == QLatin1String("orders")) {
        // Days run from 1 to 28, hours from 8 to 19 and minutes from 0 to 59, each zero-padded to
        // two digits. The order number pads the id to six digits, so id 42 gives SP-000042.
        const int day = 1 + m_random.bounded(28);
        return QCborMap{
                {key("customerID"), 1 + qint64(m_random.bounded(related))},
                {key("orderNumber"), QStringLiteral("SP-%1").arg(id, 6, 10, QLatin1Char('0'))},
                {key("status"), pick(kStatuses, countOf(kStatuses))},
                {key("totalAmount"), money(10, 2500, 0.5)},
                {key("discountRate"),
                 m_random.bounded(3) == 0 ? QCborValue(money(0.05, 0.25, 0.05))
                                          : QCborValue(QCborValue::Null)},
                {key("placedAt"),
                 QStringLiteral("2026-04-%1T%2:%3:00.000Z")
                         .arg(day, 2, 10, QLatin1Char('0'))
                         .arg(m_random.bounded(8, 20), 2, 10, QLatin1Char('0'))
                         .arg(m_random.bounded(60), 2, 10, QLatin1Char('0'))},
                {key("note"),
                 m_random.bounded(4) == 0 ? QCborValue(pick(kNotes, countOf(kNotes)))
                                          : QCborValue(QCborValue::Null)}};
    }
    if (table == QLatin1String("order_items")) {
        // lineTotal is computed from the drawn price and quantity, so the row stays consistent.
        // productID is drawn from 1..120 regardless of how many products exist.
        const qint64 quantity = 1 + m_random.bounded(6);
        const double price = money(2, 450, 0.25);
        return QCborMap{{key("orderID"), 1 + qint64(m_random.bounded(related))},
                        {key("productID"), 1 + qint64(m_random.bounded(120))},
                        {key("quantity"), quantity},
                        {key("unitPrice"), price},
                        {key("lineTotal"), price * double(quantity)},
                        {key("description"), pick(kProducts, countOf(kProducts))}};
    }
    // Tables added by a schema change: a text and a number are enough.
    return QCborMap{{key("label"), pick(kProducts, countOf(kProducts))},
                    {key("value"), money(0, 100, 0.5)}};
}

// Changes a few fields and returns the edited copy. Customers gain 1 to 50 loyalty points, so that
// field always changes, and get a new balance. Products redraw stock and price, and orders redraw
// a status, which may repeat the old one. Order items redraw quantity and recompute lineTotal from
// the stored unitPrice.
QCborMap MirrorDataGenerator::edited(const QString &table, QCborMap data)
{
    if (table == QLatin1String("customers")) {
        data.insert(key("loyaltyPoints"),
                    data.value(key("loyaltyPoints")).toInteger() + 1 + m_random.bounded(50));
        data.insert(key("balance"), money(0, 5000, 0.5));
    } else if (table == QLatin1String("products")) {
        data.insert(key("stock"), qint64(m_random.bounded(800)));
        data.insert(key("unitPrice"), money(2, 450, 0.25));
    } else if (table == QLatin1String("orders")) {
        data.insert(key("status"), pick(kStatuses, countOf(kStatuses)));
    } else if (table == QLatin1String("order_items")) {
        const qint64 quantity = 1 + m_random.bounded(6);
        data.insert(key("quantity"), quantity);
        data.insert(key("lineTotal"), data.value(key("unitPrice")).toDouble() * double(quantity));
    } else {
        // Other tables redraw only value.
        data.insert(key("value"), money(0, 100, 0.5));
    }
    return data;
}

} // namespace orvane::devcloud
