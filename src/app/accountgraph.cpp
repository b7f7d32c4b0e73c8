/*
 * Holds the parts of one account as public owning pointers, filled in by the builder; the graph
 * itself only frees them.
 */
#include "accountgraph.h"

#include "mirrorupdatetriggers.h"
#include "mirrorworkspace.h"

#include <browser/browserworkspaceservice.h>
#include <codex/codexruntime.h>
#include <codex/mirrorworkrecords.h>
#include <mirror/mirrorsyncservice.h>
#include <mirror/mirrorsynctoolbackend.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>
#include <update/desktopupdateplatform.h>
#include <update/desktopupdateservice.h>
#include <update/updatecloud.h>

namespace orvane {

AccountGraph::AccountGraph(QString accountId, QObject *parent)
    : QObject(parent)
    , m_accountId(std::move(accountId))
{
    setObjectName(QStringLiteral("accountGraph"));
}

AccountGraph::~AccountGraph()
{
    // Later parts use earlier ones: take them apart from the last built.
    connectionState.reset();
    conversations.reset();
    runtime.reset();
    updates.reset();
    updatePlatform.reset();
    updateCloud.reset();
    // The tool server is reset before the tool backend and browser it was built on.
    toolServer.reset();
    toolBackend.reset();
    browser.reset();
    updateTriggers.reset();
    workspaceMirror.reset();
    workRecords.reset();
    // The mirror goes last because the work records, workspace, update triggers and tool backend
    // were all built on its pointer.
    mirror.reset();
}

} // namespace orvane
