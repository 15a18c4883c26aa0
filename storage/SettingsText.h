#pragma once
// The text of a settings file as QSettings writes it in INI form. QSettings
// says only that a write failed, never why; writing its text ourselves (see
// StoredFile::replaceWhole) says which step failed and with what error.

#include <QByteArray>
#include <QVariantMap>

namespace SettingsText {

// The INI text of `values` ("group/name" keys) as QSettings writes a store
// that holds exactly these keys and was filled anew: one "[group]" section
// per first key part, sections and keys in name order, "[General]" for keys
// without a group. QSettings reads it back as `values`.
QByteArray fromValues(const QVariantMap &values);

} // namespace SettingsText
