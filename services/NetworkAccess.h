#pragma once
// Every network access manager of the client is made here, so a test can
// hand out managers that refuse anything but loopback and record offenders.

#include <QNetworkAccessManager>

#include <functional>

namespace NetworkAccess {

// The client's manager. A request that names no encodings of its own asks
// for the body as it is ("Accept-Encoding: identity"): left to itself,
// QtNetwork asks for compressed bodies and inflates them on the thread that
// owns the manager, the GUI thread, however large they inflate. Requests
// whose bodies the client inflates itself, off that thread and within a
// bound, name the encodings they take (ReplyEncoding::kAccepted).
class Manager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};

using Factory = std::function<Manager *(QObject *parent)>;

// A new manager owned by parent, from the installed factory (a plain
// Manager when none is installed).
QNetworkAccessManager *createManager(QObject *parent);
// Installs a factory for the whole process; an empty one restores the default.
void setFactory(Factory factory);

} // namespace NetworkAccess
