// The plans the devstack knows: id, display name, price and minutes per billing period.
#pragma once

#include <QString>
#include <optional>

namespace velnor::devstack {

struct Plan {
    QString id;
    QString name;
    qint64 priceCents = 0;
    qint64 monthlyMinutes = 0;
};

// "free" and "pro" ("pro" is the paid plan).
std::optional<Plan> planById(const QString& id);

} // namespace velnor::devstack
