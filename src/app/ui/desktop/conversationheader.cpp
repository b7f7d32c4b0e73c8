/*
 * Builds the conversation header, which has two rows. The title row holds six icon buttons that
 * only re-emit their clicks as signals for the page to act on. The second row holds the model,
 * effort and permission choices, and these talk to CodexService directly. The page pushes a State
 * into refresh, which elides the title, shows or hides each button and then calls refreshChoices
 * to refill the two drop-downs from the service's lists. Picking an entry passes its item data to
 * chooseModel or chooseEffort, and the next refresh reads the service's current model and effort
 * back into the drop-downs. The service is held through a QPointer, and both the pick handlers and
 * refreshChoices return early once it is gone.
 */
#include "conversationheader.h"

#include "approvalmodecontrol.h"
#include "desktopicons.h"

#include <codex/codexservice.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane {

// The widgets are created without a parent; adding them to the layouts reparents them to this
// header. The closing refresh(State{}) hides every button and the permission choice, because all
// State flags default to false, and fills the choices once before the page sends its first state.
ConversationHeader::ConversationHeader(CodexService *service, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_title(new QLabel)
    , m_model(new QComboBox)
    , m_effort(new QComboBox)
    , m_permission(new ApprovalModeControl(service))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setSpacing(2);
    m_title->setObjectName(QStringLiteral("conversationTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // Ignored lets the layout give the title less width than its text asks for; refresh then
    // elides the text to the width the label actually gets.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont titleFont = m_title->font();
    // The title is 1.35 times the default size, so 10 pt becomes 13.5 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    top->addWidget(m_title, 1);
    using Kind = DesktopIcons::Kind;
    // The enum is passed to iconButton as an int and cast back to DesktopIcons::Kind there.
    m_memory = iconButton(int(Kind::Memory), QStringLiteral("Wren hafızası"));
    m_sites = iconButton(int(Kind::Sites), QStringLiteral("Bağlı siteler"));
    m_browser = iconButton(int(Kind::BrowserShow), QStringLiteral("Tarayıcıyı göster"));
    m_activity = iconButton(int(Kind::Activity), QStringLiteral("Wren etkinliği"));
    m_usage = iconButton(int(Kind::Usage), QStringLiteral("Kullanım limitleri"));
    m_archive = iconButton(int(Kind::Archive), QStringLiteral("Konuşmayı arşivle"));
    for (QToolButton *button : {m_memory, m_sites, m_browser, m_activity, m_usage, m_archive})
        top->addWidget(button);
    layout->addLayout(top);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    // A drop-down is read by the value it shows (Qt's name for it on Linux and macOS); its
    // description says what the value is where the value alone does not.
    m_model->setObjectName(QStringLiteral("modelChoice"));
    m_model->setAccessibleDescription(QStringLiteral("Model"));
    m_model->setPlaceholderText(QStringLiteral("Varsayılan model"));
    m_model->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_effort->setObjectName(QStringLiteral("effortChoice"));
    m_effort->setPlaceholderText(QStringLiteral("Düşünme düzeyi"));
    m_effort->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The choices give way (their texts cut) when the activity panel is docked beside them.
    for (QComboBox *choice : {m_model, m_effort, static_cast<QComboBox *>(m_permission)}) {
        // The cast lets the approval control share this loop with the two plain drop-downs. All
        // three get the same 90 px floor and a fixed height, so they shrink sideways but never
        // grow taller.
        choice->setMinimumWidth(90);
        choice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        controls->addWidget(choice);
    }
    controls->addStretch(1);
    layout->addLayout(controls);

    connect(m_memory, &QToolButton::clicked, this, &ConversationHeader::memoryRequested);
    connect(m_sites, &QToolButton::clicked, this, &ConversationHeader::sitesRequested);
    connect(m_browser, &QToolButton::clicked, this, &ConversationHeader::browserToggleRequested);
    connect(m_activity, &QToolButton::clicked, this, &ConversationHeader::activityRequested);
    connect(m_usage, &QToolButton::clicked, this, &ConversationHeader::usageRequested);
    connect(m_archive, &QToolButton::clicked, this, &ConversationHeader::archiveRequested);
    // QComboBox::activated fires only when the user picks an entry, so the setCurrentIndex calls
    // in refreshChoices never send a choice back to the service. An index of -1 means no entry and
    // is ignored.
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        if (m_service && index >= 0)
            m_service->chooseModel(m_model->itemData(index).toString());
    });
    connect(m_effort, &QComboBox::activated, this, [this](int index) {
        if (m_service && index >= 0)
            m_service->chooseEffort(m_effort->itemData(index).toString());
    });
    // Clears the header and fills the choices before the page's first state arrives.
    refresh(State{});
}

// The icon is drawn in the palette's WindowText colour as it is at this call, shown at 20 × 20.
// The tooltip also becomes the accessible name, so a screen reader says what the tooltip says.
QToolButton *ConversationHeader::iconButton(int kind, const QString &toolTip)
{
    auto *button = new QToolButton;
    button->setIcon(
            DesktopIcons::icon(DesktopIcons::Kind(kind), palette().color(QPalette::WindowText)));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    return button;
}

// Finds a button by its current tooltip. refresh switches the browser button's tooltip between the
// show and hide texts, so either text returns that button whichever one it carries now. Any other
// unknown text gives nullptr.
QToolButton *ConversationHeader::button(const QString &toolTip) const
{
    for (QToolButton *button : {m_memory, m_sites, m_browser, m_activity, m_usage, m_archive}) {
        if (button->toolTip() == toolTip)
            return button;
    }
    if (toolTip == u"Tarayıcıyı göster" || toolTip == u"Tarayıcıyı gizle")
        return m_browser;
    return nullptr;
}

QString ConversationHeader::effortName(const QString &effort)
{
    // QHash::value falls back to its second argument. An id outside this table, such as "turbo",
    // therefore comes back unchanged, and an empty id gives an empty name.
    static const QHash<QString, QString> names{
            {QStringLiteral("none"), QStringLiteral("Kapalı")},
            {QStringLiteral("minimal"), QStringLiteral("En az")},
            {QStringLiteral("low"), QStringLiteral("Düşük")},
            {QStringLiteral("medium"), QStringLiteral("Orta")},
            {QStringLiteral("high"), QStringLiteral("Yüksek")},
            {QStringLiteral("xhigh"), QStringLiteral("Çok yüksek")},
            {QStringLiteral("max"), QStringLiteral("Maksimum")},
            {QStringLiteral("ultra"), QStringLiteral("Ultra")},
    };
    return names.value(effort, effort);
}

void ConversationHeader::refresh(const State &state)
{
    // The full title is kept apart from the label because the label only ever holds the elided
    // form; the tooltip carries the whole title.
    if (state.title != m_fullTitle) {
        m_fullTitle = state.title;
        m_title->setToolTip(state.title);
    }
    // The title is elided to the label's current width but never to less than 80 px. A label still
    // 30 px wide before its first layout therefore gets a title cut at 80 px rather than almost
    // nothing.
    m_title->setText(m_title->fontMetrics().elidedText(
            m_fullTitle, Qt::ElideRight, qMax(80, m_title->width())));
    m_memory->setVisible(state.memoryShown);
    m_sites->setVisible(state.sitesShown);
    m_browser->setVisible(state.browserShown);
    m_browser->setEnabled(state.browserEnabled);
    // The tooltip records which icon the button shows, so the icon and accessible name are
    // replaced only when the panel's visibility flips.
    const QString browserTip = state.browserPanelVisible ? QStringLiteral("Tarayıcıyı gizle")
                                                         : QStringLiteral("Tarayıcıyı göster");
    if (m_browser->toolTip() != browserTip) {
        m_browser->setToolTip(browserTip);
        m_browser->setAccessibleName(browserTip);
        m_browser->setIcon(DesktopIcons::icon(state.browserPanelVisible
                                                      ? DesktopIcons::Kind::BrowserHide
                                                      : DesktopIcons::Kind::BrowserShow,
                                              palette().color(QPalette::WindowText)));
    }
    m_activity->setVisible(state.activityShown);
    m_usage->setVisible(state.usageShown);
    m_archive->setVisible(state.archiveShown);
    m_archive->setEnabled(state.archiveEnabled);
    m_permission->setVisible(state.permissionShown);
    refreshChoices();
}

void ConversationHeader::refreshChoices()
{
    // Without a service the drop-downs keep whatever they last showed.
    if (!m_service)
        return;
    const bool canAct = m_service->canAct();

    // One entry per distinct model id.
    QStringList ids;
    QStringList names;
    // Entries without a "model" id are skipped, and a repeated id keeps its first name. A missing
    // displayName falls back to the id. For example, [{model a, displayName A}, {model a}, {model
    // ""}, {model b}] gives ids [a, b] and names [A, b].
    for (const QJsonObject &model : m_service->models()) {
        const QString id = model.value(QStringLiteral("model")).toString();
        if (id.isEmpty() || ids.contains(id))
            continue;
        ids.append(id);
        const QString name = model.value(QStringLiteral("displayName")).toString();
        names.append(name.isEmpty() ? id : name);
    }
    QStringList shownIds;
    QStringList shownNames;
    for (int i = 0; i < m_model->count(); ++i) {
        shownIds.append(m_model->itemData(i).toString());
        shownNames.append(m_model->itemText(i));
    }
    // The drop-down is cleared and refilled only when its ids or names differ from the new lists;
    // otherwise only the current index below is set.
    if (shownIds != ids || shownNames != names) {
        m_model->clear();
        for (qsizetype i = 0; i < ids.size(); ++i)
            m_model->addItem(names.at(i), ids.at(i));
    }
    const std::optional<QString> model = m_service->model();
    // A model the service names that is missing from the list, or no model at all, gives index -1,
    // and the drop-down then shows its placeholder text.
    m_model->setCurrentIndex(model ? int(ids.indexOf(*model)) : -1);
    // The drop-down is hidden when the service lists no models and disabled while the service
    // cannot act.
    m_model->setVisible(!ids.isEmpty());
    m_model->setEnabled(canAct);

    QStringList efforts;
    QStringList descriptions;
    // Descriptions stay index-aligned with efforts, so entry i's tooltip and accessible
    // description are descriptions[i].
    for (const QJsonObject &option : m_service->reasoningOptions()) {
        efforts.append(option.value(QStringLiteral("reasoningEffort")).toString());
        descriptions.append(option.value(QStringLiteral("description")).toString());
    }
    QStringList shownEfforts;
    for (int i = 0; i < m_effort->count(); ++i)
        shownEfforts.append(m_effort->itemData(i).toString());
    // Only the effort ids are compared, so a changed description by itself does not refill the
    // entries.
    if (shownEfforts != efforts) {
        m_effort->clear();
        for (qsizetype i = 0; i < efforts.size(); ++i) {
            // Each entry reads "Düşünme: " plus the effort's name, so "medium" shows as "Düşünme:
            // Orta". The raw id is stored as item data for chooseEffort.
            m_effort->addItem(QStringLiteral("Düşünme: ") + effortName(efforts.at(i)),
                              efforts.at(i));
            m_effort->setItemData(int(i), descriptions.at(i), Qt::ToolTipRole);
        }
    }
    const std::optional<QString> effort = m_service->effort();
    // An effort that is missing from the options, or no effort at all, gives -1; the drop-down
    // then shows its placeholder and gets an empty description.
    const int chosen = effort ? int(efforts.indexOf(*effort)) : -1;
    m_effort->setCurrentIndex(chosen);
    // The chosen effort's description, which the mouse finds in the entry's tooltip.
    m_effort->setAccessibleDescription(chosen >= 0 ? descriptions.at(chosen) : QString());
    m_effort->setVisible(!efforts.isEmpty());
    m_effort->setEnabled(canAct);
}

} // namespace orvane
