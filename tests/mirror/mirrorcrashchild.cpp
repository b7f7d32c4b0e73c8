// Writes snapshot pages and change events into a mirror store until it is killed. Driven by
// tst_mirrorcrashsafety: arguments are the mirror directory, the account id and the workspace
// id. Each committed write is reported on stdout ("page P" or "event E") after its commit.
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/securestore.h>
#include <mirror/mirrorstore.h>

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Each snapshot page holds this many records, and the page number times this size fixes where the
// page's ids begin.
constexpr int kPageSize = 500;
constexpr qint64 kEventIdBase = 1'000'000; // event records live apart from page records

QCborMap pageRecord(qint64 page, int index)
{
    // Ids start at 1 and each page owns a block of 500 consecutive ids: page 2, index 0 gives 2 *
    // 500 + 0 + 1 = 1001, and index 499 gives 1500.
    const qint64 id = page * kPageSize + index + 1;
    return mirrorRecord(
            id,
            QString::number(page),
            u"2024-05-01T10:00:00.000Z"_s,
            QCborMap{{u"page"_s, page}, {u"index"_s, index}, {u"pad"_s, QString(200, u'p')}});
}

void report(const char *kind, qint64 value)
{
    // The flush pushes each line out at once, so the parent has read everything reported before it
    // kills the process.
    std::printf("%s %lld\n", kind, static_cast<long long>(value));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus three arguments; any other count prints usage and exits with code 2.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: mirrorcrashchild <dir> <account> <workspace>\n");
        return 2;
    }
    KeychainSecureStore keychain;
    SecureMirrorKeyVault vault(&keychain);
    // The first argument is the directory and the second the account; the third is parsed as the
    // numeric workspace.
    auto store = await(MirrorStore::open(
            args.at(1),
            &vault,
            args.at(2),
            args.at(3).toLongLong(),
            MirrorStore::OpenOptions{{}, MirrorSchema::parseNow(fourColumnDescriptor())}));
    const QString table = u"records"_s;
    // A restarted child resumes after the last committed page, starting at 0 when the counter was
    // never written.
    qint64 pages = store->meta(u"pagesWritten"_s).value_or(u"0"_s).toLongLong();
    qint64 eventID = store->lastEventID();
    // Reports "ready" with the last stored event id, before any write.
    report("ready", eventID);

    // Seeded by the process id, so successive runs take different paths.
    QRandomGenerator random(quint32(QCoreApplication::applicationPid()));
    // Never ends by itself: steps 0, 3, 6 and so on write a page, and each other step writes an
    // event, a bare advance with chance 1 in 4 and otherwise a row change.
    for (qint64 step = 0;; ++step) {
        if (step % 3 == 0) {
            QCborArray records;
            for (int i = 0; i < kPageSize; ++i)
                records.append(pageRecord(pages, i));
            // The page and its counter commit together.
            store->transaction([&] {
                store->replaceSnapshotPage(table, records);
                store->setMeta(u"pagesWritten"_s, QString::number(pages + 1));
            });
            report("page", pages);
            ++pages;
        } else if (random.bounded(4) == 0) {
            // Event ids rise by exactly one per event, continuing from the stored last id.
            ++eventID;
            store->advanceEvent(QCborMap{{u"entityType"_s, u"invoices"_s},
                                         {u"entityID"_s, eventID},
                                         {u"entityVersion"_s, 1},
                                         {u"occurredAt"_s, u"2024-05-02T00:00:00.000Z"_s}},
                                eventID);
            report("event", eventID);
        } else {
            ++eventID;
            // Only 50 entities, from 1,000,000 to 1,000,049, so events keep overwriting the same
            // rows; their version is the event id and so only grows.
            const qint64 entity = kEventIdBase + random.bounded(50);
            store->applyEvent(table,
                              QCborMap{{u"entityID"_s, entity},
                                       {u"entityVersion"_s, eventID},
                                       {u"occurredAt"_s, u"2024-05-02T00:00:00.000Z"_s}},
                              mirrorRecord(entity,
                                           QString::number(eventID),
                                           u"2024-05-02T00:00:00.000Z"_s,
                                           QCborMap{{u"event"_s, eventID}}),
                              eventID);
            report("event", eventID);
        }
    }
}
