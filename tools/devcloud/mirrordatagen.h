#pragma once

#include <QCborMap>
#include <QRandomGenerator>
#include <QString>

namespace orvane::devcloud {

// Realistic business rows for the standard mirror tables, from a seed, so a seeded workspace
// is the same on every start: Turkish names and addresses, prices that are often whole reals
// (12.0), missing phone numbers and notes, tags and attributes as JSON members.
class MirrorDataGenerator final
{
public:
    explicit MirrorDataGenerator(quint32 seed);

    // The "data" object of a new row of `table`; `related` bounds the ids it points at (the
    // number of customers, products or orders so far, at least 1).
    QCborMap data(const QString &table, qint64 id, qint64 related);
    // A plausible edit of an existing row's data.
    QCborMap edited(const QString &table, QCborMap data);

private:
    QString pick(const char *const *list, int count);
    double money(double low, double high, double step);

    QRandomGenerator m_random;
};

} // namespace orvane::devcloud
