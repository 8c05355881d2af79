/*
 * Looks up the two fixed plans by id: free at 0 cents with 30 minutes, pro at 1999 cents with 600
 * minutes; any other id gives nullopt.
 */
#include "backend/Plans.h"

namespace velnor::devstack {

std::optional<Plan> planById(const QString& id)
{
    if (id == QLatin1String("free")) {
        return Plan{QStringLiteral("free"), QStringLiteral("Free"), 0, 30};
    }
    if (id == QLatin1String("pro")) {
        return Plan{QStringLiteral("pro"), QStringLiteral("Pro"), 1999, 600};
    }
    return std::nullopt;
}

} // namespace velnor::devstack
