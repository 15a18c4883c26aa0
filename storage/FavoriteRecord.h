#pragma once
// One row of the favourites table, as the home page and the games grid read
// it back.

#include <QString>

struct FavoriteRecord
{
    QString gameTitle;
    QString platform;
    QString gameLogo;
    QString addedAt;
};
Q_DECLARE_TYPEINFO(FavoriteRecord, Q_RELOCATABLE_TYPE);
