// Stands in for the session manager in the view tests and the gallery: the same published values, set by
// the test, and the same invokable actions, counted.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

namespace velnor::test {

// Each property is bound with MEMBER, so a write from QML sets the field and emits its notify
// signal, while C++ tests go through the setters, which emit by hand.
class FakeSessionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state MEMBER state NOTIFY stateChanged)
    Q_PROPERTY(qint64 activeSeconds MEMBER activeSeconds NOTIFY activeSecondsChanged)
    Q_PROPERTY(QVariant pendingAlert MEMBER pendingAlert NOTIFY pendingAlertChanged)
    Q_PROPERTY(QVariant remainingMinutes MEMBER remainingMinutes NOTIFY remainingMinutesChanged)
    Q_PROPERTY(QVariant billingStatus MEMBER billingStatus NOTIFY billingStatusChanged)
    Q_PROPERTY(bool isPro MEMBER isPro NOTIFY isProChanged)

public:
    using QObject::QObject;

    int state = 0;
    qint64 activeSeconds = 0;
    QVariant pendingAlert;
    QVariant remainingMinutes;
    QVariant billingStatus;
    bool isPro = false;
    // The actions called, in order.
    QStringList calls;

    // The setters emit even when the value is unchanged, so a test can make a view read a value
    // again.
    void setState(int s)
    {
        state = s;
        Q_EMIT stateChanged();
    }
    void setActiveSeconds(qint64 s)
    {
        activeSeconds = s;
        Q_EMIT activeSecondsChanged();
    }
    void setPendingAlert(QVariant alert)
    {
        pendingAlert = std::move(alert);
        Q_EMIT pendingAlertChanged();
    }
    void setRemainingMinutes(QVariant minutes)
    {
        remainingMinutes = std::move(minutes);
        Q_EMIT remainingMinutesChanged();
    }
    // The plan flag and the status change together before either signal, so a slot on isProChanged
    // already sees the new status.
    void setBilling(bool pro, QVariant status)
    {
        isPro = pro;
        billingStatus = std::move(status);
        Q_EMIT isProChanged();
        Q_EMIT billingStatusChanged();
    }

    // Each action only appends its own name to calls, so a test can assert the order in which a
    // view invoked them.
    Q_INVOKABLE void requestStart() { calls.append(QStringLiteral("requestStart")); }
    Q_INVOKABLE void requestStop() { calls.append(QStringLiteral("requestStop")); }
    Q_INVOKABLE void pauseSession() { calls.append(QStringLiteral("pauseSession")); }
    Q_INVOKABLE void resumeSession() { calls.append(QStringLiteral("resumeSession")); }
    Q_INVOKABLE void requestBillingRefresh() { calls.append(QStringLiteral("requestBillingRefresh")); }
    Q_INVOKABLE void dismissPendingAlert()
    {
        calls.append(QStringLiteral("dismissPendingAlert"));
        // The only action that also changes state: the alert is emptied and pendingAlertChanged is
        // emitted after the call is logged.
        setPendingAlert({});
    }

Q_SIGNALS:
    void stateChanged();
    void activeSecondsChanged();
    void pendingAlertChanged();
    void remainingMinutesChanged();
    void billingStatusChanged();
    void isProChanged();
};

} // namespace velnor::test
