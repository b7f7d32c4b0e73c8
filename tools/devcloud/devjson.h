#pragma once

#include "devhttp.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>

namespace orvane::devcloud {

// The stand-in's own JSON text for the mirror: Qt's JSON writer turns the real 3.0 into 3, so
// records, descriptors and hashes are written here from CBOR values, which keep integers and
// reals apart. Written from the service contract, independently of the application's writer.
namespace devjson {

// Compact text, members in their order. Reals in shortest round-trip digits laid out as
// ECMAScript prints numbers, with ".0" added where that would look like an integer.
QByteArray compact(const QCborValue &value);
// Compact text with every object's members sorted by UTF-16 code units.
QByteArray canonical(const QCborValue &value);
// Lowercase hexadecimal SHA-256 of the canonical text.
QString canonicalSha256(const QCborValue &value);

// One real number in the form above.
QByteArray real(double value);

// Reads a request body keeping integers and reals apart; nothing when it is not an object.
std::optional<QCborMap> readObject(const QByteArray &body);

// {"success": true, "data": data}, written with the writer above.
DevReply ok(const QCborMap &data);
// The same around data that is already compact JSON text of an object.
DevReply okText(const QByteArray &dataText);

} // namespace devjson
} // namespace orvane::devcloud
