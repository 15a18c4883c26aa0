#pragma once
// One row of the route cache: the ping results of a sweep for a game, a
// region and a network, as the connect paths read it back.

#include <QString>

struct RouteCacheRecord
{
    QString cacheKey;
    QString gameId;
    QString region;
    QString networkFingerprint;
    QString pingJson;
    QString updatedAt;
};
