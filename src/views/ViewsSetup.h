// What an engine needs before it shows the views: the image provider of the screenshot thumbnail.
#pragma once

class QQmlEngine;

namespace velnor {

class QAState;

// Serves qaState's thumbnail to the workspace ("image://thumbnail/<key>"); the engine owns the provider.
void installViewImageProviders(QQmlEngine& engine, QAState* qaState);

} // namespace velnor
