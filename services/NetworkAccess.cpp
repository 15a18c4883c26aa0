/*
 * Makes each network manager through a swappable process-wide factory and forces uncompressed
 * replies unless a request names its own encodings. The factory is copied under the mutex and
 * called outside it. A factory that returns null falls back to a plain Manager.
 */
#include "services/NetworkAccess.h"

#include <QMutex>
#include <QNetworkRequest>

namespace NetworkAccess {

namespace {
QMutex g_mutex;
Factory g_factory;
} // namespace

QNetworkReply *Manager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // A request that already sets Accept-Encoding is passed on as it is.
    if (request.hasRawHeader("Accept-Encoding"))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    QNetworkRequest asIs(request);
    asIs.setRawHeader("Accept-Encoding", "identity");
    return QNetworkAccessManager::createRequest(op, asIs, outgoingData);
}

QNetworkAccessManager *createManager(QObject *parent)
{
    Factory factory;
    {
        QMutexLocker lock(&g_mutex);
        factory = g_factory;
    }
    if (factory) {
        if (Manager *manager = factory(parent))
            return manager;
    }
    return new Manager(parent);
}

void setFactory(Factory factory)
{
    QMutexLocker lock(&g_mutex);
    g_factory = std::move(factory);
}

} // namespace NetworkAccess
