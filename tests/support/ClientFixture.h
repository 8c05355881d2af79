// A hosted-backend client wired to a FakeBackend, with its credentials in a private home folder.
// The account "user-1" (ada@example.com) exists.
#pragma once

#include "AwaitTask.h"
#include "FakeBackend.h"
#include "account/FileLocalStorage.h"
#include "account/SupabaseClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace velnor::test {

struct ClientFixture {
    QTemporaryDir home;
    FakeBackend backend;
    std::shared_ptr<FileLocalStorage> storage;
    std::unique_ptr<SupabaseClient> client;

    explicit ClientFixture(AuthOptions auth = quietAuthOptions(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        storage = std::make_shared<FileLocalStorage>();
        backend.addUser(QStringLiteral("user-1"), QStringLiteral("ada@example.com"));
        SupabaseClientOptions options;
        options.url = backend.url();
        options.anonKey = backend.anonKey();
        options.storage = storage;
        options.auth = std::move(auth);
        options.requestTimeout = timeout;
        client = std::make_unique<SupabaseClient>(std::move(options));
    }

    ~ClientFixture()
    {
        // Whatever the client had in flight ends with it: its connections close, and the server
        // sees them close before it goes (one still open after that is cut by the server's end).
        client.reset();
        [[maybe_unused]] const bool closed =
            QTest::qWaitFor([this] { return backend.http().openConnections() == 0; });
    }

    // No automatic refresh, short retries: each test drives refreshes itself.
    static AuthOptions quietAuthOptions()
    {
        AuthOptions options;
        options.autoRefreshToken = false;
        options.refreshRetryFirstDelay = std::chrono::milliseconds(20);
        options.refreshRetryBudget = std::chrono::milliseconds(500);
        return options;
    }

    SupabaseAuth* auth() const { return client->auth(); }

    // Signs in through setSession, as the login callback does.
    AuthSession signIn(qint64 expiresIn = 3600)
    {
        const auto tokens = backend.signIn(QStringLiteral("user-1"), expiresIn);
        auto session = awaitTask(auth()->setSession(tokens.accessToken, tokens.refreshToken));
        if (!session) {
            qFatal("sign-in failed: %s", qPrintable(session.error().description()));
        }
        return *session;
    }

    QByteArray storedBytes() const
    {
        const auto bytes = storage->retrieve(QStringLiteral("supabase.auth.token"));
        return bytes && bytes->has_value() ? **bytes : QByteArray();
    }
};

} // namespace velnor::test
