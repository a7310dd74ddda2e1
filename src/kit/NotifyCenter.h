#pragma once
// The notification centre: any thread posts a typed event that is delivered on the UI thread.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "UiThreadQueue.h"

struct NotifyEvent {
    explicit NotifyEvent(int eventId) : id(eventId) {}
    virtual ~NotifyEvent() = default;
    int id;
};

class SNotifyCenter : public QObject {
public:
    // The centre created at toolkit set-up, or none.
    static SNotifyCenter* Instance();
    SNotifyCenter();
    ~SNotifyCenter() override;

    bool RegisterEventMap(int id, const QString& name);
    bool IsEventRegistered(int id) const;
    QString EventName(int id) const;

    using Handler = std::function<void(const NotifyEvent&)>;
    // UI thread only. Returns a token for Unsubscribe.
    int Subscribe(int id, Handler handler);
    void Unsubscribe(int token);

    // Any thread. Events of unregistered ids are dropped with a diagnostic line.
    void FireEventAsync(std::shared_ptr<NotifyEvent> event);
    // UI thread.
    void FireEventSync(const NotifyEvent& event);

private:
    mutable std::mutex mutex_;  // the id map is read from posting threads
    std::map<int, QString> names_;
    struct Sub {
        int token;
        int id;
        Handler handler;
    };
    std::vector<Sub> subs_;
    int nextToken_ = 1;
    UiThreadQueue queue_;
};
