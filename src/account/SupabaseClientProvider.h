// The one hosted-backend client of the process, built on first use from env.json with the
// credentials kept in FileLocalStorage. Everything that talks to the backend or needs the signed-in
// user's access token takes it from here.
#pragma once

#include <QPointer>
#include <QString>
#include <optional>

namespace velnor {

class SupabaseClient;

class SupabaseClientProvider {
public:
    // Created exactly once, even when several threads ask first at the same moment; the client
    // lives on the main thread and goes with the application object.
    static SupabaseClientProvider& shared();

    SupabaseClient* client() const { return m_client; }

    // The signed-in user's access token as stored, without any network call; empty when nobody is
    // signed in. Thread-safe: this is what the speech and answer clients send as their bearer.
    static QString currentAccessToken();

    SupabaseClientProvider(const SupabaseClientProvider&) = delete;
    SupabaseClientProvider& operator=(const SupabaseClientProvider&) = delete;

private:
    SupabaseClientProvider();

    QPointer<SupabaseClient> m_client;
};

} // namespace velnor
