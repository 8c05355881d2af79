/*
 * Each action computes the next pane visibility and hands it to set, which emits changed only when
 * the visibility differs.
 */
#include "views/WorkspacePanes.h"

namespace velnor {

WorkspacePanes::WorkspacePanes(QObject* parent)
    : QObject(parent)
{}

void WorkspacePanes::toggleTranscript()
{
    set(toggleTranscriptPane(m_panes));
}

void WorkspacePanes::toggleQA()
{
    set(toggleQAPane(m_panes));
}

void WorkspacePanes::showBoth()
{
    set({true, true});
}

void WorkspacePanes::set(PaneVisibility panes)
{
    if (panes == m_panes)
        return;
    m_panes = panes;
    Q_EMIT changed();
}

} // namespace velnor
