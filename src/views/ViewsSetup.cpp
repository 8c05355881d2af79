/*
 * Installs a new thumbnail image provider, bound to the given question state, on a QML engine.
 */
#include "views/ViewsSetup.h"

#include "views/ThumbnailImageProvider.h"

#include <QQmlEngine>

namespace velnor {

void installViewImageProviders(QQmlEngine& engine, QAState* qaState)
{
    // Removing first lets a repeated call replace the earlier provider.
    engine.removeImageProvider(ThumbnailImageProvider::kProviderId);
    engine.addImageProvider(ThumbnailImageProvider::kProviderId, new ThumbnailImageProvider(qaState));
}

} // namespace velnor
