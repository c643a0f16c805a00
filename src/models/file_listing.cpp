#include "file_listing.h"

#include <simdjson.h>

namespace velmora {

namespace {

namespace dom = simdjson::dom;

// The general path's integers: whole numbers of at most 2^53 in magnitude. A number written with a fraction or an
// exponent is left to it.
constexpr int64_t kLargestInteger = int64_t(1) << 53;

// A known member's value; false when the member is repeated (the general path's choice between them is its own).
bool takeOnce(unsigned& seen, unsigned bit) {
    if (seen & bit)
        return false;
    seen |= bit;
    return true;
}

// A value the reader does not use must still be one the general path's parser takes: false for any number
// written with a fraction or an exponent anywhere in it (Qt refuses some that simdjson takes, such as 1e-400,
// which simdjson reads as 0).
bool plainValue(dom::element value) {
    switch (value.type()) {
    case dom::element_type::DOUBLE:
        return false;
    case dom::element_type::ARRAY:
        for (dom::element element : dom::array(value))
            if (!plainValue(element))
                return false;
        return true;
    case dom::element_type::OBJECT:
        for (dom::key_value_pair member : dom::object(value))
            if (!plainValue(member.value))
                return false;
        return true;
    default:
        return true;
    }
}

// A string member: absent or null is none; false for another type, and for a text that opens with a byte-order
// mark (QString::fromUtf8 drops it, the general path's parser keeps an escaped one).
bool readText(dom::element value, std::optional<QString>& out) {
    if (value.is_null())
        return true;
    std::string_view s;
    if (value.get(s) != simdjson::SUCCESS || s.starts_with("\xEF\xBB\xBF"))
        return false;
    out = QString::fromUtf8(s.data(), qsizetype(s.size()));
    return true;
}

bool readInteger(dom::element value, std::optional<qint64>& out) {
    if (value.is_null())
        return true;
    int64_t n = 0;
    if (value.type() != dom::element_type::INT64 || value.get(n) != simdjson::SUCCESS || n > kLargestInteger ||
        n < -kLargestInteger)
        return false;
    out = qint64(n);
    return true;
}

enum Member : unsigned {
    Id = 1,
    Name = 2,
    IsFolder = 4,
    Date = 8,
    FormattedDate = 16,
    Size = 32,
    FormattedSize = 64,
    Folder = 128,
    FileCount = 256,
    AccessPassword = 512,
};

bool readItem(dom::element element, FileListItem& item) {
    dom::object object;
    if (element.get(object) != simdjson::SUCCESS)
        return false;
    unsigned seen = 0;
    std::optional<QString> name;
    std::optional<qint64> fileCount;
    for (dom::key_value_pair member : object) {
        const std::string_view key = member.key;
        const dom::element value = member.value;
        bool ok = true;
        if (key == "id")
            ok = takeOnce(seen, Id) && readInteger(value, item.id);
        else if (key == "name")
            ok = takeOnce(seen, Name) && readText(value, name);
        else if (key == "isFolder") {
            ok = takeOnce(seen, IsFolder);
            if (ok && !value.is_null())
                ok = value.get(item.isFolder) == simdjson::SUCCESS;
        } else if (key == "date")
            ok = takeOnce(seen, Date) && readText(value, item.date);
        else if (key == "formattedDate")
            ok = takeOnce(seen, FormattedDate) && readText(value, item.formattedDate);
        else if (key == "size")
            ok = takeOnce(seen, Size) && readInteger(value, item.size);
        else if (key == "formattedSize")
            ok = takeOnce(seen, FormattedSize) && readText(value, item.formattedSize);
        else if (key == "folder")
            ok = takeOnce(seen, Folder) && readText(value, item.folder);
        else if (key == "fileCount")
            // Checked whatever the record is: a wrong type is left to the general path, which reads it only for
            // folders.
            ok = takeOnce(seen, FileCount) && readInteger(value, fileCount);
        else if (key == "access_password")
            ok = takeOnce(seen, AccessPassword) && readText(value, item.accessPassword);
        else
            ok = plainValue(value);
        if (!ok)
            return false;
    }
    item.name = name.value_or(QStringLiteral("未知名称"));
    if (item.isFolder)
        item.fileCount = fileCount;
    return true;
}

// A group ("folders" or "files"): a list of records; any other value adds nothing, as on the general path.
bool readGroup(dom::element group, QList<FileListItem>& entries) {
    dom::array list;
    if (group.get(list) != simdjson::SUCCESS)
        return plainValue(group);
    for (dom::element element : list) {
        FileListItem item;
        if (!readItem(element, item))
            return false;
        entries.append(std::move(item));
    }
    return true;
}

std::optional<FileListing> readData(dom::object data) {
    unsigned seen = 0;
    std::optional<dom::element> folders, files;
    FileListing listing;
    for (dom::key_value_pair member : data) {
        const std::string_view key = member.key;
        if (key == "folders") {
            if (!takeOnce(seen, 1))
                return std::nullopt;
            folders = member.value;
        } else if (key == "files") {
            if (!takeOnce(seen, 2))
                return std::nullopt;
            files = member.value;
        } else if (key == "folderHint") {
            // Shown when it is a text that is not empty; any other value is passed over.
            std::optional<QString> hint;
            if (!takeOnce(seen, 4) ||
                !(member.value.is_string() ? readText(member.value, hint) : plainValue(member.value)))
                return std::nullopt;
            if (hint && !hint->isEmpty())
                listing.hint = std::move(hint);
        } else if (!plainValue(member.value)) {
            return std::nullopt;
        }
    }
    qsizetype count = 0;
    for (const auto& group : {folders, files}) {
        dom::array list;
        if (group && group->get(list) == simdjson::SUCCESS)
            count += qsizetype(list.size());
    }
    listing.entries.reserve(count);
    if ((folders && !readGroup(*folders, listing.entries)) || (files && !readGroup(*files, listing.entries)))
        return std::nullopt;
    return listing;
}

} // namespace

FileListing FileListing::fromData(const QJsonObject& data) {
    FileListing listing;
    listing.entries = FileListItem::fromApiResponse(data);
    const QJsonValue hint = data.value(QStringLiteral("folderHint"));
    if (hint.isString() && !hint.toString().isEmpty())
        listing.hint = hint.toString();
    return listing;
}

std::optional<FileListing> FileListing::readCommonAnswer(QByteArrayView body) {
    // Far deeper than any listing: a deeper document is left to the general path and its own limit.
    constexpr size_t kMaxDepth = 64;
    // Made for each answer: its buffers are as large as the answer, and are not kept once it is read.
    dom::parser parser;
    if (parser.allocate(size_t(body.size()), kMaxDepth) != simdjson::SUCCESS)
        return std::nullopt;
    dom::element root;
    // The parser reads up to SIMDJSON_PADDING bytes past the end: the body is copied into a padded buffer.
    if (parser.parse(body.data(), size_t(body.size()), true).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    dom::object envelope;
    if (root.get(envelope) != simdjson::SUCCESS)
        return std::nullopt;
    unsigned seen = 0;
    std::optional<dom::element> data;
    bool ok = false;
    for (dom::key_value_pair member : envelope) {
        if (member.key == "status") {
            std::string_view status;
            if (!takeOnce(seen, 1) || member.value.get(status) != simdjson::SUCCESS || status != "ok")
                return std::nullopt;
            ok = true;
        } else if (member.key == "data") {
            if (!takeOnce(seen, 2))
                return std::nullopt;
            data = member.value;
        } else if (!plainValue(member.value)) {
            return std::nullopt;
        }
    }
    dom::object dataObject;
    if (!ok || !data || data->get(dataObject) != simdjson::SUCCESS)
        return std::nullopt;
    return readData(dataObject);
}

} // namespace velmora
