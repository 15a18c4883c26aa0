/*
 * Swaps the application's network-manager factory for one whose managers record every requested
 * URL and rewrite any request for a host off loopback to a fixed loopback URL. The recorded lists
 * and the installed flag sit under one mutex, so recording and reading may happen on different
 * threads. Tests install, run, then read violations and seen, and call reset between cases.
 */
#include "support/fakeservice/LoopbackGuard.h"

#include "services/NetworkAccess.h"
#include "support/TestNet.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

QMutex g_mutex;
QList<QUrl> g_violations;
QList<QUrl> g_seen;
bool g_installed = false;

class GuardedManager : public NetworkAccess::Manager
{
public:
    using NetworkAccess::Manager::Manager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        const QUrl url = request.url();
        // A URL without a host, such as a local file, is not counted as off loopback.
        const bool offLoopback = !url.host().isEmpty() && !TestNet::isLoopbackUrl(url);
        {
            QMutexLocker lock(&g_mutex);
            g_seen.append(url);
            if (offLoopback)
                g_violations.append(url);
        }
        if (!offLoopback)
            return NetworkAccess::Manager::createRequest(op, request, data);
        QNetworkRequest blocked(request);
        // The request is rewritten rather than refused, so the caller still gets a reply object,
        // which then fails locally instead of reaching the outside host.
        blocked.setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/blocked-off-loopback")));
        return NetworkAccess::Manager::createRequest(op, blocked, data);
    }
};

} // namespace

namespace LoopbackGuard {

void install()
{
    NetworkAccess::setFactory([](QObject *parent) { return new GuardedManager(parent); });
    QMutexLocker lock(&g_mutex);
    g_installed = true;
}

void uninstall()
{
    NetworkAccess::setFactory({});
    QMutexLocker lock(&g_mutex);
    g_installed = false;
}

bool isInstalled()
{
    QMutexLocker lock(&g_mutex);
    return g_installed;
}

QList<QUrl> violations()
{
    QMutexLocker lock(&g_mutex);
    return g_violations;
}

QList<QUrl> seen()
{
    QMutexLocker lock(&g_mutex);
    return g_seen;
}

// Clears both lists but leaves the installed flag and the factory as they are.
void reset()
{
    QMutexLocker lock(&g_mutex);
    g_violations.clear();
    g_seen.clear();
}

} // namespace LoopbackGuard
