// The process-wide client: built once from env.json (copied beside this test), whoever asks first.
#include "account/SupabaseClient.h"
#include "account/SupabaseClientProvider.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <vector>

using namespace velnor;

// Each run points HOME at m_home, a temporary folder that QTemporaryDir deletes on destruction, so
// the provider creates its folders there.
class TestClientProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase() { qputenv("HOME", QFile::encodeName(m_home.path())); }

    void oneClientForEveryThreadOnTheMainThread()
    {
        // Four threads each record the address returned by shared(); every one must equal the
        // address the main thread gets afterwards, so the first call, whichever thread makes it,
        // yields the single instance.
        std::vector<SupabaseClientProvider*> seen(4, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] { seen[i] = &SupabaseClientProvider::shared(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (SupabaseClientProvider* provider : seen) {
            QCOMPARE(provider, &SupabaseClientProvider::shared());
        }
        SupabaseClient* client = SupabaseClientProvider::shared().client();
        QVERIFY(client);
        // Although first requested from worker threads, the client and its auth object belong to
        // the application's main thread.
        QCOMPARE(client->thread(), QCoreApplication::instance()->thread());
        QCOMPARE(client->auth()->thread(), QCoreApplication::instance()->thread());
        QCOMPARE(client->url(), QUrl(QStringLiteral("http://127.0.0.1:47801")));
        QCOMPARE(SupabaseClientProvider::currentAccessToken(), QString());
        // No session is stored yet, so the token is empty, but the auth folder already exists
        // under the temporary HOME.
        QVERIFY(QFileInfo(m_home.path() + QStringLiteral("/.velnor/auth")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestClientProvider)
#include "tst_clientprovider.moc"
