#pragma once
// QtDBus hands signals only to slots: this one passes each message on to a function.

#include <QDBusMessage>
#include <QObject>
#include <functional>

namespace platform {

class CPortalSignalRelay : public QObject {
    Q_OBJECT
public:
    explicit CPortalSignalRelay(std::function<void(const QDBusMessage&)> handler, QObject* parent = nullptr)
        : QObject(parent), handler_(std::move(handler)) {}

    void SetHandler(std::function<void(const QDBusMessage&)> handler) { handler_ = std::move(handler); }

public slots:
    void Deliver(const QDBusMessage& msg) {
        if (handler_) handler_(msg);
    }

private:
    std::function<void(const QDBusMessage&)> handler_;
};

}  // namespace platform
