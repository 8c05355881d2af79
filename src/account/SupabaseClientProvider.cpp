#include "account/SupabaseClientProvider.h"

#include "account/FileLocalStorage.h"
#include "account/SupabaseClient.h"
#include "config/Env.h"

#include <QCoreApplication>
#include <QThread>

namespace velnor {

SupabaseClientProvider::SupabaseClientProvider()
{
    SupabaseClientOptions options;
    options.url = AuthConfig::backendURL();
    options.anonKey = Env::shared().supabase.anonKey;
    options.storage = std::make_shared<FileLocalStorage>();
    options.network = nullptr; // the process-wide manager, made on the main thread at the first call
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(app, "SupabaseClientProvider", "needs the application object");
    auto* client = new SupabaseClient(std::move(options));
    if (client->thread() != app->thread()) {
        client->moveToThread(app->thread());
    }
    client->setParent(app);
    m_client = client;
}

SupabaseClientProvider& SupabaseClientProvider::shared()
{
    // A function-local static is initialised exactly once; concurrent first callers wait for it.
    static SupabaseClientProvider provider;
    return provider;
}

QString SupabaseClientProvider::currentAccessToken()
{
    SupabaseClient* client = shared().client();
    return client ? client->auth()->currentAccessToken() : QString();
}

} // namespace velnor
