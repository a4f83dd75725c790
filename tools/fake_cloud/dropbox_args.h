#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <span>
#include <string>

namespace tarnwick::fakecloud {

class Exchange;

// The JSON type of one argument of a Dropbox route.
enum class DropboxArgType {
    String,
    Boolean,
    Integer, // a non-negative whole number
    Object,
    List,
    Union, // a bare tag ("add") or an object with ".tag"
};

struct DropboxArg {
    const char* name;
    DropboxArgType type;
    bool required = false;
};

// Dropbox checks arguments strictly: an unknown field, a value of the wrong type and a missing required field are
// each refused with 400. `null` stands for an absent optional field. Empty when `args` keeps the rules; otherwise the
// problem, with `prefix` naming a nested object ("cursor: ").
QString checkDropboxArgs(const QJsonObject& args, std::span<const DropboxArg> fields, const QString& prefix = {});

// The arguments of an RPC route, a JSON object in a body of type "application/json". A route without arguments
// (`fields` empty) also takes an empty body or "null". Answers 400 and returns nullopt otherwise.
std::optional<QJsonObject> readRpcArgs(Exchange& exchange, std::span<const DropboxArg> fields);

// The arguments of a content route: the "Dropbox-API-Arg" header, else the "arg" URL parameter. The header must be
// HTTP header safe (every character above 0x7E written as a \uXXXX escape). Answers 400 and returns nullopt when the
// arguments are missing, not a JSON object, or break `fields`.
std::optional<QJsonObject> readContentArgs(Exchange& exchange, std::span<const DropboxArg> fields);

// Where the arguments of a content route came from, as Dropbox names it in its 400 answers.
QString contentArgsSource(const Exchange& exchange);

// Upload routes take their content as "application/octet-stream"; answers 400 and returns false for another type.
bool checkUploadContentType(Exchange& exchange);

// Compact JSON with every character above 0x7E written as \uXXXX, for the "Dropbox-API-Result" header.
std::string headerSafeJson(const QJsonObject& object);

// The tag of a union value given as "tag" or as {".tag": "tag", …}; empty when it is neither.
QString unionTag(const QJsonValue& value);

} // namespace tarnwick::fakecloud
