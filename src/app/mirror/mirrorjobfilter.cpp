/*
 * Decides whether a queued cloud job is one this desktop should take. It reads text members from
 * the CBOR job map and accepts system jobs raised by a social message or comment trigger. For
 * mobile or web jobs it requires positive run and conversation ids, a target node equal to the
 * current one, a model profile, and non-blank input.
 */
#include "mirrorjobfilter.h"

#include "mirrorwire.h"

namespace orvane {
namespace {

QString member(const QCborMap &job, const char *name)
{
    // A missing or non-text member reads as an empty string, so it fails every equality test
    // below.
    return mirrorwire::text(job.value(QLatin1StringView(name))).value_or(QString());
}

bool positive(const QCborValue &value)
{
    const auto id = mirrorwire::integer(value);
    return id && *id >= 1;
}

} // namespace

bool MirrorJobFilter::eligible(const QCborMap &job, std::optional<qint64> currentNodeID)
{
    if (member(job, "status") != QLatin1String("queued")
        || member(job, "responseMode") != QLatin1String("auto"))
        return false;
    const QString requestedBy = member(job, "requestedBy");
    if (requestedBy == QLatin1String("system")) {
        const QString trigger = member(job, "triggerType");
        const QString entity = member(job, "triggerEntityType");
        return (trigger == QLatin1String("social_message_received")
                || trigger == QLatin1String("social_comment_received"))
               && (entity == QLatin1String("social_messages")
                   || entity == QLatin1String("social_comments"));
    }
    if (requestedBy != QLatin1String("mobile") && requestedBy != QLatin1String("web"))
        return false;
    if (!positive(job.value(QLatin1StringView("runID")))
        || !positive(job.value(QLatin1StringView("conversationID"))))
        return false;
    // The job's target node: absent (or null) means none; anything else must be a positive id.
    const QCborValue target = job.value(QLatin1StringView("nodeID"));
    std::optional<qint64> targetNode;
    if (!target.isUndefined() && !target.isNull()) {
        if (!positive(target))
            return false;
        targetNode = mirrorwire::integer(target);
    }
    // Two empty optionals compare equal, so a job without a node matches only when this desktop
    // has no node id; a job for node 5 matches only a current id of 5.
    if (targetNode != currentNodeID)
        return false;
    const QCborValue profile = job.value(QLatin1StringView("modelProfileID"));
    return profile.isString() && !profile.toString().isEmpty()
           && !member(job, "input").trimmed().isEmpty();
}

} // namespace orvane
