// The archive's records, rules and calls: listing shapes, icons, save paths, the three archive calls and their
// retry rule, and the download transfer over real sockets.
#include "models/file_list_item.h"
#include "models/file_listing.h"
#include "services/api_service.h"
#include "services/file_download.h"
#include "services/file_service.h"
#include "services/http_client.h"
#include "support/auth_fixture.h"
#include "support/platform.h"
#include "utils/constants.h"
#include "utils/file_names.h"
#include "utils/json_fields.h"
#include "utils/qr_code.h"

#include <atomic>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace {

// Checks the file archive from the server's answer to the file on disk: JSON becomes records and
// listings, names become icons and save paths, service calls become requests, and downloads end as
// a file or as nothing. Slots with a table run once per row of the _data slot of the same name.
// The network tests script a local server first, make the call and wait for it, then look at the
// recorded requests, the console lines or the folder. They make their own server and temporary
// folder, so no test relies on another having run. The flush test replaces a function inside the
// downloader and has to put it back before it ends. The helpers at the top parse JSON, read and
// write whole files, and take a multipart body apart.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// A file that cannot be opened gives "<missing>" and not an empty array, so a comparison can tell
// it from an empty file.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns void because QVERIFY leaves a failing function with a plain return. That leaves this
// helper only: the calling test is marked as failed but goes on. The file is closed, and so
// written out, when f goes out of scope.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One multipart part as the server received it: its Content-Disposition and body.
struct Part {
    // The header's value without its name, trimmed. It stays empty when the part has no such
    // header.
    QByteArray disposition;
    QByteArray contentType;
    QByteArray body;
};

// Cuts the body at each boundary line and splits the pieces into headers and content. The closing
// boundary has no other after it, which ends the loop, so a body with n parts holds n + 1
// boundaries. Parts come out in the order they were sent, which the upload test relies on.
QList<Part> parts(const RecordedRequest& request) {
    const QByteArray type = request.header("content-type");
    // In the body the boundary stands behind two dashes, which the header's value lacks. The 9
    // skips "boundary=", and quotes are removed because the header may carry the value quoted.
    const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9).replace("\"", "");
    QList<Part> out;
    qsizetype at = request.body.indexOf(boundary);
    while (at >= 0) {
        const qsizetype next = request.body.indexOf(boundary, at + boundary.size());
        if (next < 0)
            break;
        // Skips the line break after this boundary (2 bytes) and leaves out the one before the
        // next (2 more), hence 4 off the length. Without that, the part's content would end in a
        // line break the file never had.
        const QByteArray piece = request.body.mid(at + boundary.size() + 2, next - at - boundary.size() - 4);
        // The first blank line ends the headers. Later ones belong to the content and must not
        // split it again.
        const qsizetype split = piece.indexOf("\r\n\r\n");
        Part part;
        // Splitting at "\n" leaves a "\r" on the end of a line, which trimmed() takes off.
        for (const QByteArray& line : piece.left(split).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // The name is compared in lower case, but the value is cut from the line as sent, so a
            // file name keeps its capitals. 20 is the length of "content-disposition:", and 13
            // below that of "content-type:".
            if (trimmed.toLower().startsWith("content-disposition:"))
                part.disposition = trimmed.mid(20).trimmed();
            if (trimmed.toLower().startsWith("content-type:"))
                part.contentType = trimmed.mid(13).trimmed();
        }
        part.body = piece.mid(split + 4);
        out.append(part);
        at = next;
    }
    return out;
}

} // namespace

// The slots follow the archive's layers from records to downloads. Tests that talk to a server run
// it on loopback and block in waitFor until the call has ended, so what the server recorded is
// complete when it is checked.
class TestFileArchive : public QObject {
    Q_OBJECT

  private slots:
    // Records -------------------------------------------------------------------------------------------------------

    void listingShapes_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("names");
        // The files stand first in the JSON and the folders first in the listing: the order comes
        // from the reader, not from the answer.
        QTest::newRow("folders before files")
            << QByteArray(R"({"files":[{"name":"b.pdf","id":2}],"folders":[{"name":"A","isFolder":true}]})")
            << QStringList{"A", "b.pdf"};
        QTest::newRow("only files") << QByteArray(R"({"files":[{"name":"x","id":1},{"name":"y","id":2}]})")
                                    << QStringList{"x", "y"};
        QTest::newRow("both empty") << QByteArray(R"({"folders":[],"files":[]})") << QStringList{};
        // A group of the wrong type counts as empty, while an element of the wrong type inside a
        // list is refused, as the strict rows below show.
        QTest::newRow("groups that are not lists") << QByteArray(R"({"folders":{},"files":"x"})") << QStringList{};
        // A record without a name is kept and gets a fixed text to show.
        QTest::newRow("no name") << QByteArray(R"({"files":[{"id":1}]})") << QStringList{"未知名称"};
    }
    void listingShapes() {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, names);
        QStringList got;
        for (const FileListItem& item : FileListItem::fromApiResponse(QJsonDocument::fromJson(data).object()))
            got << item.name;
        QCOMPARE(got, names);
    }

    void strictTypes_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("id as text") << QByteArray(R"({"files":[{"id":"7","name":"a"}]})");
        QTest::newRow("size with a fraction") << QByteArray(R"({"files":[{"id":7,"size":1.5}]})");
        // The JSON parser gives the same number for 5.0 and 5, so this row can fail only if the
        // text is looked at before it is parsed.
        QTest::newRow("id written with .0") << QByteArray(R"({"files":[{"id":5.0,"name":"a"}]})");
        QTest::newRow("size with an exponent") << QByteArray(R"({"files":[{"id":7,"size":1.024e3}]})");
        // fileCount is read for folders, so the wrong form is refused here. On a file the same
        // member is passed over.
        QTest::newRow("fileCount written with .0 on a folder")
            << QByteArray(R"({"folders":[{"isFolder":true,"fileCount":2.0}]})");
        QTest::newRow("isFolder as text") << QByteArray(R"({"folders":[{"name":"a","isFolder":"true"}]})");
        QTest::newRow("name as number") << QByteArray(R"({"files":[{"name":3}]})");
        QTest::newRow("element not an object") << QByteArray(R"({"files":[1]})");
        QTest::newRow("fileCount as text on a folder")
            << QByteArray(R"({"folders":[{"isFolder":true,"fileCount":"2"}]})");
    }
    // Through the answer's reading, as the app gets them: a whole number written as a decimal (which the JSON
    // parser keeps no trace of) is refused as well.
    void strictTypes() {
        QFETCH(QByteArray, data);
        // The answer is built by hand, so the reading is tested without a server.
        HttpResponse answer;
        answer.status = 200;
        answer.body = R"({"status":"ok","data":)" + data + "}";
        // _handleResponse reads the envelope, requireObject insists that data is an object, and
        // fromApiResponse reads the records. Another exception type, such as one for a bad
        // envelope, would fail the row, so the wrapped JSON has to be valid up to the record.
        QVERIFY_THROWS_EXCEPTION(
            TypeError, FileListItem::fromApiResponse(ApiService::requireObject(ApiService::_handleResponse(answer))));
    }

    // Only the integer members' decimals are made text; every other number, and text, stays as written.
    void decimalMembers_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // A fraction, an exponent in either case and a minus sign all mark a decimal. Quoting
        // keeps the digits as written: 1.024e3 becomes "1.024e3" and not "1024".
        QTest::newRow("integer members") << R"({"id":5.0,"size":1.024e3,"fileCount":2E1,"type":-1.5})"
                                         << R"({"id":"5.0","size":"1.024e3","fileCount":"2E1","type":"-1.5"})";
        QTest::newRow("whole numbers stay") << R"({"id":5,"size":-0,"x":{"id":7}})"
                                            << R"({"id":5,"size":-0,"x":{"id":7}})";
        // "ids" merely starts like a listed key, and "id" as the value of "name" is no key at all.
        // Neither may set off the quoting.
        QTest::newRow("other members stay") << R"({"value":5.0,"yuzhi":1e2,"ids":[1.0],"name":"id"})"
                                            << R"({"value":5.0,"yuzhi":1e2,"ids":[1.0],"name":"id"})";
        // Written without a raw literal: the escaped quotes are the point.
        QTest::newRow("a key inside a string") << "{\"name\":\"\\\"id\\\":1.0\",\"id\" : 2.0}"
                                               << "{\"name\":\"\\\"id\\\":1.0\",\"id\" : \"2.0\"}";
        // The rule covers a number that directly follows the key. Numbers inside a list after it
        // are left alone.
        QTest::newRow("values in a list after the key") << R"({"id":[1.0,2.5]})"
                                                        << R"({"id":[1.0,2.5]})";
        QTest::newRow("a key written with an escape") << R"({"i\u0064":5.0})"
                                                      << R"({"i\u0064":"5.0"})";
        // Quoting these would turn broken JSON into valid text and hide the error from the parser.
        QTest::newRow("malformed numbers are left to the parser") << R"({"id":1.0.0,"size":01.5})"
                                                                  << R"({"id":1.0.0,"size":01.5})";
        QTest::newRow("nested records") << R"({"files":[{"id":1,"size":3.0},{"size":4}]})"
                                        << R"({"files":[{"id":1,"size":"3.0"},{"size":4}]})";
        // Written without a raw literal: moc cannot read a raw literal with an odd number of quotes.
        QTest::newRow("not JSON") << "{\"id\":1.0,\"name\":\"cut"
                                  << "{\"id\":1.0,\"name\":\"cut";
    }
    void decimalMembers() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        // The listed names are the members whose decimals are to be quoted. "type" is among them,
        // which is why -1.5 gains quotes in the first row.
        QCOMPARE(json::quoteDecimalMembers(json, {"id", "size", "fileCount", "type"}), expected);
    }

    // The list page reads its answer on a worker thread and finishes it on its own: it must give the listing the
    // general rules give (the envelope, then the strict records), or the same failure with the same console lines.
    void listingReadersAgree_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        const QByteArray utf8 = "application/json; charset=utf-8";
        // Adds one row. A row that names no content type gets JSON in UTF-8.
        auto row = [&](const char* name, const QByteArray& body, const QByteArray& type = {}) {
            QTest::newRow(name) << body << (type.isEmpty() ? utf8 : type);
        };
        // Wraps data in a successful envelope. Rows about the envelope itself write their body out
        // in full.
        auto ok = [](const QByteArray& data) { return R"({"status":"ok","data":)" + data + "}"; };
        row("folders, files and hint",
            ok(R"({"files":[{"id":2,"name":"报告.pdf","size":10,"formattedSize":"10 B","date":"2026-12-15 08:00:00",
                 "formattedDate":"12-15","folder":"环评","access_password":"pw","extra":[1,{"x":null}]}],
                 "folders":[{"name":"子","isFolder":true,"fileCount":3}],"folderHint":"上传报告"})"));
        row("no charset named", ok(R"({"files":[{"id":1,"name":"a"}]})"), "application/json");
        row("empty data", ok("{}"));
        row("groups that are not lists", ok(R"({"folders":{},"files":"x","folderHint":3})"));
        row("nulls and no name", ok(R"({"files":[{"id":null,"name":null,"isFolder":null,"size":null}]})"));
        row("fileCount of a file is not read", ok(R"({"files":[{"name":"a","fileCount":4}]})"));
        row("empty hint", ok(R"({"folderHint":"","files":[]})"));
        // Written without a raw literal: the escapes are the point.
        row("escapes and a surrogate pair", ok("{\"files\":[{\"name\":\"a\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\"}]}"));
        // 9007199254740992 is 2^53. Up to it a double holds every whole number exactly, so it is
        // still taken as an integer in either sign.
        row("largest exact integer", ok(R"({"files":[{"id":9007199254740992,"size":-9007199254740992}]})"));
        row("negative zero", ok(R"({"files":[{"size":-0}]})"));
        row("status after data", R"({"data":{"files":[{"name":"a"}]},"status":"ok"})");
        row("integer written with a fraction", ok(R"({"files":[{"id":1.0,"name":"a"}]})"));
        row("integer written with an exponent", ok(R"({"files":[{"size":1e3}]})"));
        // 2^53 + 1 has no double of its own. A reader going through doubles sees its neighbour,
        // one working on integers sees the true value, and the two must still end alike.
        row("integer beyond 2^53", ok(R"({"files":[{"id":9007199254740993}]})"));
        // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold.
        row("integer beyond 64 bits", ok(R"({"files":[{"size":18446744073709551616}]})"));
        row("id as text", ok(R"({"files":[{"id":"7"}]})"));
        row("isFolder as text", ok(R"({"folders":[{"isFolder":"true"}]})"));
        row("fileCount as text on a folder", ok(R"({"folders":[{"isFolder":true,"fileCount":"2"}]})"));
        row("element not an object", ok(R"({"files":[1]})"));
        // JSON leaves open which of two equal keys counts. The row asks that both readers choose
        // the same one, and the next two rows ask it for a group and for data.
        row("repeated member", ok(R"({"files":[{"name":"a","name":"b"}]})"));
        row("repeated group", ok(R"({"files":[{"name":"a"}],"files":[]})"));
        row("repeated data", R"({"status":"ok","data":{"files":[]},"data":{"files":[{"name":"b"}]}})");
        row("escaped lone surrogate", ok(R"({"files":[{"name":"a\udc00b"}]})"));
        row("escaped lone high surrogate", ok(R"({"files":[{"name":"a\ud800b"}]})"));
        // A hundred nested lists in a member nobody reads: skipping it has to work, or fail, just
        // as parsing it does.
        row("deep unknown member", ok(R"({"files":[],"deep":)" + QByteArray(100, '[') + QByteArray(100, ']') + "}"));
        row("data not an object", ok("[]"));
        row("no data", R"({"status":"ok"})");
        row("error envelope", R"({"status":"error","message":"目录不存在"})");
        row("session expired", R"({"status":"error","message":"x","errorCode":401})");
        row("no status", R"({"data":{}})");
        row("not JSON", "<html>");
        row("trailing text", ok("{}") + " x");
        // The byte FF occurs nowhere in valid UTF-8, though the answer's charset says UTF-8.
        row("invalid UTF-8", ok(R"({"files":[{"name":"a)" + QByteArray("\xff") + R"("}]})"));
        // 1e-400 is smaller than the smallest double above zero, so it cannot be kept as written.
        // Even in an unread member both readers have to treat it alike.
        row("a vanishing number in an unknown member", ok(R"({"files":[],"x":1e-400})"));
        row("a fraction deep in a record", ok(R"({"files":[{"name":"a","n":[{"m":0.5}]}]})"));
        row("a fraction in the envelope", R"({"status":"ok","data":{},"t":0.5})");
        row("hint as a vanishing number", ok(R"({"folderHint":1e-400})"));
        row("files as a fraction", ok(R"({"files":2.5})"));
        row("escaped byte-order mark in a name", ok(R"({"files":[{"name":"\ufeffa"}]})"));
        row("escaped byte-order mark as the hint", ok(R"({"folderHint":"\ufeff"})"));
        // EF BB BF is U+FEFF in UTF-8. The row before writes the same character as an escape, and
        // decoding may treat the two differently.
        row("raw byte-order mark as the hint", ok(R"({"folderHint":")" + QByteArray("\xEF\xBB\xBF") + R"("})"));
        // E9 is "é" in Latin-1 and a broken sequence in UTF-8, so the readers agree with the right
        // name only if both heed the charset in the header.
        row("Latin-1 answer", ok(R"({"files":[{"name":"caf)" + QByteArray("\xe9") + R"("}]})"),
            "application/json; charset=latin1");
    }
    // Runs the same answer through both readers and compares what came of it. No expected value is
    // written down, so a row says that the readers agree and not which result is right. The tests
    // above cover the results themselves.
    void listingReadersAgree() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        HttpResponse answer;
        answer.status = 200;
        answer.body = body;
        answer.headers = {{"content-type", contentType}};
        // What one reader left: a listing, or a failure text if it threw, and the console lines in
        // both cases.
        struct Outcome {
            std::optional<FileListing> listing;
            QString failure;
            QStringList console;
        };
        // The capture lives inside the call, so the two readers' lines are kept apart. They are
        // copied after the try block, which means that lines written before a failure are compared
        // too.
        auto outcome = [](auto&& read) {
            ConsoleCapture console;
            Outcome o;
            try {
                o.listing = read();
            } catch (const Error& e) {
                // The type's name goes before the text, so the readers have to agree on the kind
                // of error as well as its wording.
                o.failure = QString::fromLatin1(typeid(e).name()) + QLatin1Char(' ') + e.text();
            }
            o.console = console.lines;
            return o;
        };
        // Two steps, as on the list page: waitFor takes the worker's result, and read() finishes
        // it on the calling side. Both stand inside the lambda, so a failure from either is
        // caught.
        const Outcome page =
            outcome([&] { return velmora::waitFor(ApiService::_handleListingResponse(answer)).read(); });
        const Outcome general = outcome(
            [&] { return FileListing::fromData(ApiService::requireObject(ApiService::_handleResponse(answer))); });
        // Failures are compared first, because their text says more about a disagreement than a
        // missing listing would.
        QCOMPARE(page.failure, general.failure);
        QCOMPARE(page.console, general.console);
        QCOMPARE(page.listing.has_value(), general.listing.has_value());
        // The line above has shown that both have a listing or neither has, so testing one is
        // enough before both are read.
        if (page.listing)
            QVERIFY(*page.listing == *general.listing);
    }

    void recordFields() {
        const FileListItem file = FileListItem::fromJson(parse(
            R"({"id":5,"name":"报告.PDF","date":"d","formattedDate":"fd","size":10,"formattedSize":"10 B","folder":"环评","fileCount":3,"access_password":"pw"})"));
        QCOMPARE(file.id, 5);
        QCOMPARE(file.size, 10);
        QCOMPARE(file.folder, QStringLiteral("环评"));
        QCOMPARE(file.accessPassword, QStringLiteral("pw"));
        QVERIFY(!file.isFolder);
        QVERIFY(!file.fileCount); // read for folders only
        // A folder named like a PDF is still a folder, so it must not be offered as one.
        const FileListItem folder = FileListItem::fromJson(parse(R"({"name":"x.pdf","isFolder":true,"fileCount":3})"));
        QCOMPARE(folder.fileCount, 3);
        QVERIFY(!folder.isPdf());
    }

    void fileKinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("image");
        QTest::newRow("upper-case PDF") << "报告.PDF" << true << false;
        // The name holds no dot, so "pdf" is the name itself and not an extension.
        QTest::newRow("just pdf") << "pdf" << false << false;
        QTest::newRow("webp") << "a.webp" << false << true;
        QTest::newRow("jpeg") << "a.JPEG" << false << true;
        QTest::newRow("text") << "a.txt" << false << false;
    }
    void fileKinds() {
        QFETCH(QString, name);
        QFETCH(bool, pdf);
        QFETCH(bool, image);
        // Nothing but the name is set, so the kind is told from the extension without an id, a
        // size or a type.
        FileListItem item;
        item.name = name;
        QCOMPARE(item.isPdf(), pdf);
        QCOMPARE(item.isImage(), image);
    }

    void fileIcons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("color");
        QTest::newRow("pdf") << "a.Pdf"
                             << "picture_as_pdf"
                             << "#F44336";
        QTest::newRow("docx") << "a.docx"
                              << "description"
                              << "#1976D2";
        QTest::newRow("xls") << "a.xls"
                             << "table_chart"
                             << "#388E3C";
        QTest::newRow("pptx") << "a.pptx"
                              << "slideshow"
                              << "#F57C00";
        QTest::newRow("bmp") << "a.bmp"
                             << "image"
                             << "#AB47BC";
        QTest::newRow("7z") << "a.7z"
                            << "archive"
                            << "#795548";
        QTest::newRow("txt") << "a.txt"
                             << "article"
                             << "#616161";
        // webp counts as an image in fileKinds but has no row in the icon table, so it gets the
        // general icon. The two lists are separate.
        QTest::newRow("webp has no row") << "a.webp"
                                         << "insert_drive_file"
                                         << "#9E9E9E";
        QTest::newRow("no extension") << "pdf"
                                      << "insert_drive_file"
                                      << "#9E9E9E";
        // Only what follows the last dot decides: "a.pdf.zip" is an archive.
        QTest::newRow("last dot counts") << "a.pdf.zip"
                                         << "archive"
                                         << "#795548";
    }
    void fileIcons() {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        QFETCH(QString, color);
        QCOMPARE(Constants::getFileIcon(name), (FileIcon{icon, color}));
        // A colour handed in wins over the table's: for "a.Pdf" it gives #616161 in place of
        // #F44336.
        QCOMPARE(Constants::getFileIcon(name, QStringLiteral("#616161")).color, QStringLiteral("#616161"));
    }

    // Names and paths ----------------------------------------------------------------------------------------------

    void safeNames_data() {
        QTest::addColumn<QString>("name");
        // The platform is an argument and not the host's own, so both sets of rules are tested on
        // any system.
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("safe");
        QTest::newRow("reserved characters") << "a:b?c*d\"e<f>g|h\\i/j" << false << "a_b_c_d_e_f_g_h_i_j";
        QTest::newRow("empty") << "" << false << "_";
        // "." and ".." name folders, so a name made of nothing else gets a leading underscore. ""
        // becomes "_" because a file needs some name.
        QTest::newRow("dot") << "." << false << "_.";
        QTest::newRow("dot dot") << ".." << false << "_..";
        // With its slashes replaced the name is a single component, and dots within a longer name
        // are harmless. It gets no leading underscore, since it is no longer just "..".
        QTest::newRow("traversal") << "../../etc/passwd" << false << ".._.._etc_passwd";
        QTest::newRow("device name on Windows") << "CON" << true << "_CON";
        // Windows takes a device name for the device in any case and with any extension, so
        // lpt1.txt has to be changed as well.
        QTest::newRow("device with extension") << "lpt1.txt" << true << "_lpt1.txt";
        QTest::newRow("device name elsewhere") << "CON" << false << "CON";
        // Windows drops dots and spaces at the end of a name, so they are removed beforehand.
        // Otherwise the file on disk would have another name than the one asked for.
        QTest::newRow("trailing dots and spaces on Windows") << "report. . " << true << "report";
        // Removing the trailing dots leaves nothing, and the rule for empty names then gives "_".
        // The removal therefore has to come before the check for empty.
        QTest::newRow("only dots on Windows") << "..." << true << "_";
        QTest::newRow("Chinese kept") << "环评批复.pdf" << true << "环评批复.pdf";
        // U+202E makes the text after it run from right to left, so this program would be shown as
        // "photoexe.png".
        QTest::newRow("bidirectional override") << QString::fromUtf8("photo\u202Egnp.exe") << false << "photo_gnp.exe";
        QTest::newRow("device name, space before the extension") << "CON .txt" << true << "_CON .txt";
        QTest::newRow("console input device") << "CONIN$" << true << "_CONIN$";
    }
    void safeNames() {
        QFETCH(QString, name);
        QFETCH(bool, windows);
        QFETCH(QString, safe);
        QCOMPARE(file_names::safeComponent(name, windows ? file_names::Platform::Windows : file_names::Platform::Other),
                 safe);
    }

    void downloadFolders_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("path");
        // An empty folder adds no level and no trailing separator.
        QTest::newRow("root") << "环保手续"
                              << "" << false << "/d/Tarnwick/环保手续";
        QTest::newRow("sub-folder") << "环保手续"
                                    << "环评" << false << "/d/Tarnwick/环保手续/环评";
        // A slash in the folder's name does not open another level: "x/y" becomes the one folder
        // "x_y".
        QTest::newRow("levels become one folder") << "a:b"
                                                  << "x/y" << false << "/d/Tarnwick/a_b/x_y";
        // The base path is kept as given and just the joints use the platform's separator. The
        // backslash in the folder's name is replaced, since here it would split the name.
        QTest::newRow("Windows separator") << "环保手续"
                                           << "x\\y" << true << "/d\\Tarnwick\\环保手续\\x_y";
    }
    void downloadFolders() {
        QFETCH(QString, category);
        QFETCH(QString, folder);
        QFETCH(bool, windows);
        QFETCH(QString, path);
        QCOMPARE(file_names::downloadFolder(QStringLiteral("/d"), category, folder,
                                            windows ? file_names::Platform::Windows : file_names::Platform::Other),
                 path);
    }

    void renameParts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("extension");
        // Base and extension put together give the name back in all four rows, so renaming the
        // base cannot lose a character.
        QTest::newRow("two dots") << "报告.终稿.pdf"
                                  << "报告.终稿"
                                  << ".pdf";
        QTest::newRow("no dot") << "README"
                                << "README"
                                << "";
        // A dot at the start marks a hidden file and begins no extension, so the whole name is the
        // base.
        QTest::newRow("leading dot only") << ".env"
                                          << ".env"
                                          << "";
        // The extension is the lone dot and not empty, which keeps the name whole when the parts
        // are joined again.
        QTest::newRow("trailing dot") << "a."
                                      << "a"
                                      << ".";
    }
    void renameParts() {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QFETCH(QString, extension);
        const file_names::NameParts parts = file_names::splitExtension(name);
        QCOMPARE(parts.base, base);
        QCOMPARE(parts.extension, extension);
    }

    // Every document, picture, drawing, media file and archive opens with its application; nothing that the
    // desktop would run does.
    void documentsOpenPrograms_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        // The names serve as row names too, so a failure tells which file was judged wrongly.
        const char* opening[] = {"a.PDF",    "a.jpeg",   "a.xlsx",   "许可证.ofd", "a.wps",    "a.et",
                                 "a.dps",    "a.rtf",    "扫描.TIF", "a.tiff",     "图纸.dwg", "a.dxf",
                                 "录音.mp3", "a.wav",    "a.mp4",    "a.mov",      "a.zip",    "a.rar",
                                 "a.7z",     "a.tar.gz", "a.txt",    "a.csv",      "a.md",     "a.ppsx"};
        for (const char* name : opening)
            QTest::newRow(name) << QString::fromUtf8(name) << true;
        // Besides plain program types the list holds forms that could slip past a check of the
        // extension: a second extension after ".pdf", a dot or space at the end, which Windows
        // ignores, no extension at all, a leading dot, and a dot that belongs to the folder and
        // not to the file. A name that is not known to be a document is refused.
        const char* refused[] = {
            "setup.exe", "a.com", "a.scr", "a.bat", "a.CMD", "a.js", "a.jse", "a.vbs", "a.vbe", "a.wsf", "a.wsh",
            "a.ps1", "a.hta", "a.lnk", "a.url", "a.msi", "a.msp", "a.cpl", "a.jar", "a.reg", "a.application", "a.pif",
            "a.chm", "a.appx", "run.sh", "x.desktop", "a.AppImage", "a.deb", "报告.pdf.exe", "setup.exe.", "setup.exe ",
            "README", ".bashrc", "dir.d/README",
            // macro-enabled Office files, Excel's query and SYLK files, databases
            "季度报表.xlsm", "a.docm", "a.pptm", "a.ppsm", "a.xlsb", "a.iqy", "a.slk", "a.accdb", "a.mdb",
            // disk images, installers and handlers, web pages, certificates
            "a.iso", "a.img", "a.vhdx", "a.appinstaller", "a.msu", "a.jnlp", "a.rdp", "a.theme", "a.settingcontent-ms",
            "a.html", "a.svg", "a.mht", "a.pfx", "a.pyz"};
        for (const char* name : refused)
            QTest::newRow(name) << QString::fromUtf8(name) << false;
    }
    void documentsOpenPrograms() {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        QCOMPARE(file_names::opensDirectly(name), opens);
    }

    void chosenRename() {
        // White space around the name is cut off. If nothing is left the result has no value,
        // which is not the same as an empty name.
        QCOMPARE(file_names::chosenRename(QStringLiteral("  新名 ")), QStringLiteral("新名"));
        QVERIFY(!file_names::chosenRename(QStringLiteral("   ")));
        QVERIFY(!file_names::chosenRename(QString()));
    }

    void qrCode() {
        const std::optional<QrMatrix> small = encodeQr(QStringLiteral("http://127.0.0.1:8460/viewer/#/file-viewer/12"));
        QVERIFY(small);
        QCOMPARE(small->width, 29); // 45 bytes: version 3 (29 modules) is the smallest that holds them at level L
        // One entry per module of the square: 29 * 29 = 841 for this code.
        QCOMPARE(small->dark.size(), qsizetype(small->width) * small->width);
        QVERIFY(small->at(0, 0));                            // the top-left finder pattern
        QVERIFY(!encodeQr(QString(3000, QLatin1Char('x')))); // more than version 40-L holds
    }

    // Archive calls ------------------------------------------------------------------------------------------------

    void listAndMoveRequests() {
        AuthFixture f;
        // The scripted answers must be in place before the calls, since waitFor returns only after
        // the server has replied.
        f.server.on(f.path("/list_files.php"), ScriptedResponse::ok(QJsonObject{{"files", QJsonArray{}}}));
        // A move answers with null data, so the call must not insist on an object there.
        f.server.on(f.path("/move_file.php"), ScriptedResponse::ok(QJsonValue()));
        const ApiService api(QStringLiteral("tok"));
        velmora::waitFor(api.listFiles(QStringLiteral("环保手续"), QString()));
        // A space, an ampersand and a slash have to be encoded: a raw "&" would end the category
        // and start another parameter.
        velmora::waitFor(api.listFiles(QStringLiteral("环保 手续&"), QStringLiteral("环评/2026")));
        velmora::waitFor(api.moveFile(7, std::nullopt));
        velmora::waitFor(api.moveFile(8, QStringLiteral("环评")));
        // A reference to the server's own list and not a copy, so the size checked further down
        // has grown by the later call.
        const auto& requests = f.server.requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests[0].query.queryItemValue("category", QUrl::FullyDecoded), QStringLiteral("环保手续"));
        // An empty folder leaves the parameter out entirely and does not send it with an empty
        // value.
        QVERIFY(!requests[0].query.hasQueryItem("folder"));
        QCOMPARE(requests[1].query.queryItemValue("category", QUrl::FullyDecoded), QStringLiteral("环保 手续&"));
        QCOMPARE(requests[1].query.queryItemValue("folder", QUrl::FullyDecoded), QStringLiteral("环评/2026"));
        QCOMPARE(requests[0].header("authorization"), QByteArray("Bearer tok"));
        // Compared byte for byte: no folder is sent as an explicit null, not as an absent member
        // or an empty text.
        QCOMPARE(requests[2].body, QByteArray(R"({"fileId":7,"targetFolder":null})"));
        QCOMPARE(requests[3].body, QByteArray(R"({"fileId":8,"targetFolder":"环评"})"));
        // The list page's call asks exactly as listFiles does.
        velmora::waitFor(api.listFileEntries(QStringLiteral("环保 手续&"), QStringLiteral("环评/2026")));
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests[4].path, requests[1].path);
        QCOMPARE(requests[4].query, requests[1].query);
        QCOMPARE(requests[4].header("authorization"), QByteArray("Bearer tok"));
    }

    void uploadForm_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("rename");
        // The names of the form's parts in the order they are sent. The file comes last, after the
        // texts that describe it.
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("category only") << ""
                                       << "" << QStringList{"category", "file"};
        // An empty folder or rename is not sent as a part at all.
        QTest::newRow("with rename") << ""
                                     << "新名" << QStringList{"category", "rename", "file"};
        QTest::newRow("with folder") << "环评"
                                     << "" << QStringList{"category", "folder", "file"};
        QTest::newRow("both") << "环评"
                              << "新名" << QStringList{"category", "rename", "folder", "file"};
    }
    void uploadForm() {
        QFETCH(QString, folder);
        QFETCH(QString, rename);
        QFETCH(QStringList, fields);
        AuthFixture f;
#ifdef Q_OS_WIN
        // A Windows file name cannot hold quotes.
        const QString path = f.dir.filePath(QStringLiteral("报告 终稿.pdf"));
        const QByteArray sentName = "报告 终稿.pdf";
#else
        const QString path = f.dir.filePath(QStringLiteral("报告 \"终稿\".pdf"));
        // A raw quote would end the quoted file name inside the header, so it is sent as %22.
        const QByteArray sentName = "报告 %22终稿%22.pdf";
#endif
        // Line breaks and a line that looks like a boundary show whether the file is sent byte for
        // byte, without conversion and without being cut.
        writeBytes(path, QByteArray("%PDF-1.4 bytes\r\n--not-a-boundary\r\n"));
        f.server.on(f.path("/upload_file.php"), ScriptedResponse::ok(QJsonObject{{"newFile", QJsonObject{{"id", 9}}}}));
        velmora::waitFor(
            ApiService(QStringLiteral("tok")).uploadFile(QStringLiteral("环保手续"), path, folder, rename));
        QCOMPARE(f.server.requests().size(), 1);
        const RecordedRequest& request = f.server.requests().first();
        // The boundary is taken from the body's first line without its two dashes and then
        // compared with the header. If the two differed, a server could not find the parts.
        const QByteArray boundary = request.body.left(request.body.indexOf("\r\n")).mid(2);
        QCOMPARE(request.header("content-type"), "multipart/form-data; boundary=" + boundary);
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok"));
        // A length in the head means the size of the whole form was known before sending began.
        QVERIFY(!request.header("content-length").isEmpty());
        const QList<Part> got = parts(request);
        QStringList names;
        // The first name=" in the line belongs to the field, since filename=" comes later. The 6
        // skips the marker itself, and the next quote ends the value.
        for (const Part& part : got)
            names << QString::fromUtf8(
                part.disposition.mid(part.disposition.indexOf("name=\"") + 6).split('"').first());
        QCOMPARE(names, fields);
        QCOMPARE(got[0].body, QStringLiteral("环保手续").toUtf8());
        // When a rename is sent it is the second part, before any folder.
        if (!rename.isEmpty())
            QCOMPARE(got[1].body, rename.toUtf8());
        const Part& file = got.last();
        QCOMPARE(file.disposition, "form-data; name=\"file\"; filename=\"" + sentName + '"');
        QCOMPARE(file.contentType, QByteArray("application/octet-stream"));
        QCOMPARE(file.body, fileBytes(path));
    }

    void downloadUrlCarriesIdThenToken() {
        AuthFixture f;
        // The token holds characters that mean something in a query: many servers read a raw "+"
        // as a space, and "=" separates a name from its value.
        const QUrl url = ApiService(QStringLiteral("t+k/=")).fileDownloadUrl(42);
        QCOMPARE(url.path(), QStringLiteral("/service_app_3/api/download_file.php"));
        QCOMPARE(url.query(QUrl::FullyEncoded), QStringLiteral("id=42&token=t%2Bk%2F%3D"));
        // The address carries the token, so it must be gone once the text has passed through the
        // console's redaction.
        QVERIFY(!ConsoleLog::redact(url.toString()).contains(QStringLiteral("t%2Bk")));
    }

    // The retry rule ------------------------------------------------------------------------------------------------

    void retryRule_data() {
        // The answers to successive list calls, used in order: the first attempt takes the first
        // one and a retry the second.
        QTest::addColumn<QList<ScriptedResponse>>("listAnswers");
        QTest::addColumn<bool>("refreshSucceeds");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("listCalls");
        QTest::addColumn<QStringList>("lines");
        // The code 401 in the envelope is what makes this a matter of the session. The "other
        // failure" row has no code and is not retried.
        const auto expired = ScriptedResponse::error(QStringLiteral("授权已过期或无效"), 401);
        const auto ok = ScriptedResponse::ok(QJsonObject{{"files", QJsonArray{}}});
        QTest::newRow("refresh, then success")
            << QList{expired, ok} << true << "ok" << 2
            << QStringList{"FileService: AuthException caught (授权已过期或无效), attempting refresh...",
                           "FileService: Session refreshed, retrying API call..."};
        // When the refresh fails, the caller gets the first error back and not the refresh's own,
        // which here has another text.
        QTest::newRow("refresh fails")
            << QList{expired} << false << "auth:授权已过期或无效" << 1
            << QStringList{"FileService: Session refresh failed or no new token. Rethrowing original AuthException."};
        // A second refusal ends the call. There is one retry, so an answer that stays 401 cannot
        // loop.
        QTest::newRow("second attempt fails")
            << QList{expired, ScriptedResponse::error(QStringLiteral("仍然无效"), 401)} << true << "auth:仍然无效" << 2
            << QStringList{"FileService: API call failed even after refresh: 仍然无效"};
        QTest::newRow("other failure is not retried")
            << QList{ScriptedResponse::error(QStringLiteral("分类不存在"))} << true << "api:分类不存在" << 1
            << QStringList{"FileService: Non-Auth Exception during API call: 分类不存在"};
    }
    void retryRule() {
        QFETCH(QList<ScriptedResponse>, listAnswers);
        QFETCH(bool, refreshSucceeds);
        QFETCH(QString, outcome);
        QFETCH(int, listCalls);
        QFETCH(QStringList, lines);
        AuthFixture f;
        f.server.on(f.path("/login.php"), ScriptedResponse::ok(AuthFixture::session("tok-1", "13800000000", "绿源")));
        velmora::waitFor(f.provider().login("13800000000", "pw"));
        // Clears what the login left on the server, so the counts and the last request below
        // concern the archive call alone. The answers therefore have to be scripted after this
        // line.
        f.server.reset();
        for (const ScriptedResponse& answer : listAnswers)
            f.server.enqueue(f.path("/list_files.php"), answer);
        f.server.on(f.path("/refresh_session.php"),
                    refreshSucceeds ? ScriptedResponse::ok(AuthFixture::session("tok-2", "13800000000", "绿源"))
                                    : ScriptedResponse::error(QStringLiteral("密码错误")));
        f.server.on(f.path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
        // The login wrote lines as well. Without clearing them, the check that no token was
        // written would cover them too.
        f.console.lines.clear();
        QString got;
        // The prefix records which exception type came out, so a row fixes the type and the
        // message in one text.
        try {
            // The list page's call: the same attempts as every archive call.
            velmora::waitFor(FileService(&f.provider()).listFileEntries(QStringLiteral("环保手续"), {})).read();
            got = QStringLiteral("ok");
        } catch (const AuthException& e) {
            got = QStringLiteral("auth:") + e.message();
        } catch (const ApiException& e) {
            got = QStringLiteral("api:") + e.message();
        }
        QCOMPARE(got, outcome);
        QCOMPARE(f.server.requestedPaths().count(f.path("/list_files.php")), listCalls);
        // With two list calls the order is list, refresh, list, so the last request is the retry.
        // It has to carry the token from the refresh and not the one that was refused.
        if (listCalls == 2)
            QCOMPARE(f.server.requests().last().header("authorization"), QByteArray("Bearer tok-2"));
        // The expected lines have to be present, but others may stand between them. On failure the
        // whole console is printed.
        for (const QString& line : lines)
            QVERIFY2(f.console.contains(line), qPrintable(f.console.lines.join(u'\n')));
        // Both session tokens begin with "tok-", so one search covers the old and the new.
        QVERIFY(!f.console.anyContains(QStringLiteral("tok-")));
    }

    void notSignedInSendsNothing() {
        // No login here, so the provider has no session and the call has to fail before anything
        // is sent.
        AuthFixture f;
        QVERIFY_THROWS_EXCEPTION(AuthException, velmora::waitFor(FileService(&f.provider()).listFiles("a", {})));
        QVERIFY(f.server.requests().isEmpty());
    }

    void uploadWithoutNewFileFails() {
        AuthFixture f;
        f.server.on(f.path("/login.php"), ScriptedResponse::ok(AuthFixture::session("tok-1", "13800000000", "绿源")));
        velmora::waitFor(f.provider().login("13800000000", "pw"));
        const QString path = f.dir.filePath(QStringLiteral("a.txt"));
        writeBytes(path, "x");
        // newFile is a text and not an object. The envelope says ok, yet the upload must not be
        // reported as done, since there is no record to show for it.
        f.server.on(f.path("/upload_file.php"), ScriptedResponse::ok(QJsonObject{{"newFile", "9"}}));
        try {
            velmora::waitFor(FileService(&f.provider()).uploadFile("a", path, {}, {}));
            // Reached only if the call returned. Without it, a missing exception would let the
            // test pass.
            QFAIL("an answer without a newFile object was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("上传成功，但服务器未返回有效的文件信息"));
        }
    }

    // Downloads -----------------------------------------------------------------------------------------------------

    void downloads_data() {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<bool>("saved");
        // -1 for a saved file, -2 for a cut body, which may surface as either of two kinds, and
        // otherwise the exact kind.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<qint64>>("totals");
        const QByteArray body(200000, 'v');
        ScriptedResponse plain;
        plain.body = body;
        QTest::newRow("whole body") << plain << true << -1 << QList<qint64>{qint64(body.size())};
        // A chunked answer names no length, so progress has to report the total as -1, for
        // unknown.
        ScriptedResponse chunked = plain;
        chunked.chunked = true;
        chunked.chunkSize = 65536;
        QTest::newRow("no Content-Length") << chunked << true << -1 << QList<qint64>{-1};
        ScriptedResponse deflated;
        // qCompress puts four bytes with the length before the zlib data. They are no part of the
        // stream and are cut off.
        deflated.body = qCompress(body).mid(4); // a zlib stream: the "deflate" coding
        deflated.headers = {{"Content-Encoding", "deflate"}};
        // Content-Length would count the compressed bytes while progress counts the unpacked ones,
        // so no total is given. The received count still ends at 200000.
        QTest::newRow("content encoding") << deflated << true << -1 << QList<qint64>{-1};
        // The error answer has a body too, and it must not be saved as the file.
        ScriptedResponse missing;
        missing.status = 404;
        missing.body = R"({"status":"error","message":"文件不存在"})";
        QTest::newRow("404") << missing << false << int(DownloadException::BadStatus) << QList<qint64>{};
        ScriptedResponse dropped = plain;
        dropped.dropAfterBodyBytes = 1000;
        // Qt reports a reset right after the head either as a failed connection or as a body cut short.
        QTest::newRow("connection reset halfway") << dropped << false << -2 << QList<qint64>{qint64(body.size())};
        ScriptedResponse corrupt;
        corrupt.body = "not a zlib stream at all, but announced as one";
        corrupt.headers = {{"Content-Encoding", "deflate"}};
        QTest::newRow("broken encoding after 200")
            << corrupt << false << int(DownloadException::Connection) << QList<qint64>{};
        // The connection closes in the normal way after 1000 of 200000 bytes. With no network
        // error to rely on, the length has to be compared to notice the missing part.
        ScriptedResponse shortBody = plain;
        shortBody.dropAfterBodyBytes = 1000;
        shortBody.closeGracefully = true;
        QTest::newRow("short 200 closed in order") << shortBody << false << -2 << QList<qint64>{qint64(body.size())};
    }
    void downloads() {
        QFETCH(ScriptedResponse, answer);
        QFETCH(bool, saved);
        QFETCH(int, kind);
        QFETCH(QList<qint64>, totals);
        TestServer server;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("报告.pdf"));
        // The older copy shows whether a failed download leaves an existing file as it was and
        // whether a complete one replaces it.
        writeBytes(path, "older copy");
        server.on(QStringLiteral("/f"), answer);
        // A set, so a total that changed during the transfer would show as a second entry.
        QSet<qint64> seenTotals;
        qint64 lastReceived = 0;
        std::optional<int> failure;
        try {
            // The secret stands in both the address and the header, so the check of the error text
            // below covers both.
            velmora::waitFor(FileDownloader::download(
                QUrl(server.baseUrl() + "/f?id=1&token=secret"), {{"authorization", "Bearer secret"}}, path,
                [&](qint64 received, qint64 total) {
                    seenTotals.insert(total);
                    lastReceived = received;
                },
                nullptr));
        } catch (const DownloadException& e) {
            failure = int(e.kind);
            QVERIFY(!e.text().contains(QStringLiteral("secret")));
        }
        QCOMPARE(!failure.has_value(), saved);
        if (saved) {
            QCOMPARE(fileBytes(path), QByteArray(200000, 'v'));
            QCOMPARE(lastReceived, qint64(200000));
        } else {
            QCOMPARE(fileBytes(path), QByteArray("older copy")); // nothing replaced it
            if (kind >= 0)
                QCOMPARE(*failure, kind);
            else // Qt reports a body cut short as a failed connection or not at all: either way it is refused
                QVERIFY(*failure == DownloadException::Connection || *failure == DownloadException::ShortBody);
        }
        // For failed rows the totals are not compared, since a transfer may break before progress
        // is first reported.
        if (saved)
            QCOMPARE(seenTotals, QSet<qint64>(totals.begin(), totals.end()));
        // No temporary file left. (Wine keeps Windows' mark of a download as a file of its own beside it.)
        QStringList left = QDir(dir.path()).entryList(QDir::Files);
        if (underWine())
            left.removeAll(QStringLiteral("报告.pdf:Zone.Identifier"));
        QCOMPARE(left, QStringList{QStringLiteral("报告.pdf")});
        QCOMPARE(server.requests().first().header("authorization"), QByteArray("Bearer secret"));
    }

    // The data is flushed to the disk in the background as it arrives (every 8 MiB) and once it is all in, before the
    // commit. Whatever the transfer's end, it waits for a flush still running before the file is committed or thrown
    // away (on Windows the temporary file cannot be removed while the flush holds it open). A flush that fails fails
    // the download; one the file system does not support does not. A cancel while the commit waits means no file.
    void backgroundFlushes_data() {
        // At one flush per 8 MiB, 20 MiB gives flushes during the transfer and a last one at the
        // end, while 2 MiB gives just the last. That is how the rows choose which flush is hit.
        QTest::addColumn<int>("bodyMiB");
        // The error code the replaced flush returns, with 0 for success.
        QTest::addColumn<int>("flushError");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("failure"); // -1: saved
        QTest::newRow("complete") << 20 << 0 << "" << -1;
        QTest::newRow("cancelled midway") << 20 << 0 << "cancel midway" << int(DownloadException::Cancelled);
        QTest::newRow("cancelled while the last flush runs")
            << 2 << 0 << "cancel at the end" << int(DownloadException::Cancelled);
        QTest::newRow("connection reset") << 20 << 0 << "reset" << int(DownloadException::Connection);
        QTest::newRow("flush failed") << 20 << EIO << "" << int(DownloadException::WriteFailed);
        QTest::newRow("last flush failed") << 2 << ENOSPC << "" << int(DownloadException::WriteFailed);
        QTest::newRow("flush not supported") << 20 << EINVAL << "" << -1;
    }
    void backgroundFlushes() {
        QFETCH(int, bodyMiB);
        QFETCH(int, flushError);
        QFETCH(QString, end);
        QFETCH(int, failure);
        // The extra 1234 bytes keep the size off a multiple of 8 MiB, so some data is left for the
        // last flush.
        QByteArray body(bodyMiB * 1024 * 1024 + 1234, Qt::Uninitialized);
        // The bytes change with their position (0, 7, 15 for the first three), so a block lost,
        // repeated or put in the wrong place makes the files differ. A body of equal bytes would
        // hide that.
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char((i * 7919) >> 10);
        TestServer server;
        ScriptedResponse answer;
        answer.body = body;
        // 18 MiB lies past the second 8 MiB mark, so the break can meet a flush that is still
        // held.
        if (end == "reset")
            answer.dropAfterBodyBytes = 18 * 1024 * 1024;
        server.on(QStringLiteral("/f"), answer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("报告.pdf"));

        // The first flush is held for 300 ms: far longer than the rest of the transfer takes on loopback.
        std::atomic_int started = 0;
        // Atomic because the flush changes the counters and reads the flag in the background while
        // the test reads and changes them here.
        std::atomic_int finished = 0;
        std::atomic_bool held = true;
        std::thread releaser([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            held = false;
        });
        // Takes the place of the real flush. It counts on entry and again on leaving, so the two
        // counters differ for as long as a flush is running.
        FileDownloader::setFlushOverride([&](int) {
            ++started;
            while (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++finished;
            return flushError;
        });
        // Runs on every way out, including the early return of a failed check. held goes first so
        // that a waiting flush can end, then the thread is joined, because destroying a joinable
        // std::thread ends the program. The override goes last, as it refers to locals of this
        // function.
        const auto restore = qScopeGuard([&] {
            held = false;
            releaser.join();
            FileDownloader::setFlushOverride({});
        });
        CancelHandle cancel;
        std::optional<DownloadException> failed;
        try {
            velmora::waitFor(FileDownloader::download(
                QUrl(server.baseUrl() + "/f"), {}, path,
                [&](qint64 received, qint64 total) {
                    // 12 MiB is past the first flush at 8 MiB, so the cancel arrives while that
                    // flush may still be held.
                    if (end == "cancel midway" && received > 12 * 1024 * 1024)
                        cancel.cancel(QStringLiteral("下载被用户取消"));
                    // By the time this fires, the whole body is in and the commit waits for the held flush.
                    if (end == "cancel at the end" && received == total)
                        QTimer::singleShot(100, &cancel, [&] { cancel.cancel(QStringLiteral("下载被用户取消")); });
                },
                &cancel));
        } catch (const DownloadException& e) {
            failed = e;
        }
        QCOMPARE(finished.load(), started.load()); // no flush was still running when the download ended
        // A reset may reach the transfer before 8 MiB were read (Qt drops what it holds of a broken answer): then no
        // flush had started. Every other row flushes at least once.
        if (end != "reset")
            QVERIFY(started >= 1);
        // Covers the unsupported flush as well: EINVAL must not cost the user a complete file.
        if (failure < 0) {
            QVERIFY2(!failed, failed ? qPrintable(failed->text()) : "");
            QVERIFY(fileBytes(path) == body); // not QCOMPARE: a mismatch would print megabytes
            return;
        }
        QVERIFY(failed);
        // A reset may be seen as a failed connection or as a body that is too short, depending on
        // when it is noticed.
        if (failure == DownloadException::Connection)
            QVERIFY(failed->kind == DownloadException::Connection || failed->kind == DownloadException::ShortBody);
        else
            QCOMPARE(int(failed->kind), failure);
        if (failure == DownloadException::WriteFailed)
            QCOMPARE(failed->text(), QStringLiteral("写入文件失败: 数据未能写入磁盘"));
        // Hidden files are listed too, so a temporary file with a leading dot would be found.
        // Nothing was saved here before, so the folder has to be empty.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

#ifdef Q_OS_WIN
    // A download whose name ends in .lnk, over a shortcut an earlier one left: the shortcut is replaced, and the file
    // it points at stays as it was.
    void shortcutIsReplacedNotFollowed() {
        TestServer server;
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("论文.docx"));
        writeBytes(other, "the user's own");
        const QString path = dir.filePath(QStringLiteral("报告.pdf.lnk"));
        QVERIFY(QFile::link(other, path));
        // Makes sure the starting point is a real shortcut. With a plain file the rest would pass
        // without testing anything.
        QVERIFY(QFileInfo(path).isShortcut());
        server.on(QStringLiteral("/f"), ScriptedResponse{200, {}, "new bytes"});
        velmora::waitFor(FileDownloader::download(QUrl(server.baseUrl() + "/f"), {}, path, {}, {}));
        // If the download had been written through the shortcut, the new bytes would stand in this
        // file.
        QCOMPARE(fileBytes(other), QByteArray("the user's own"));
        QCOMPARE(fileBytes(path), QByteArray("new bytes"));
    }

    // A downloaded file carries Windows' mark of a file from the internet.
    void downloadIsMarkedAsFromTheInternet() {
        TestServer server;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("报告.docx"));
        server.on(QStringLiteral("/f"), ScriptedResponse{200, {}, "bytes"});
        velmora::waitFor(FileDownloader::download(QUrl(server.baseUrl() + "/f"), {}, path, {}, {}));
        // On NTFS the mark is a second stream of the same file, opened by adding its name after a
        // colon. Zone 3 is the internet.
        QCOMPARE(fileBytes(path + ":Zone.Identifier"), QByteArray("[ZoneTransfer]\r\nZoneId=3\r\n"));
    }
#endif

    void cancelLeavesNothing() {
        TestServer server;
        QTemporaryDir dir;
        // 100 chunks of 1000 bytes, 20 ms apart, take about two seconds, so the cancel at a little
        // over 3000 bytes comes long before the end.
        ScriptedResponse slow;
        slow.body = QByteArray(100000, 'x');
        slow.chunked = true;
        slow.chunkSize = 1000;
        slow.chunkDelayMs = 20;
        server.on(QStringLiteral("/f"), slow);
        const QString path = dir.filePath(QStringLiteral("a.bin"));
        CancelHandle cancel;
        bool cancelledOnce = false;
        try {
            velmora::waitFor(FileDownloader::download(
                QUrl(server.baseUrl() + "/f"), {}, path,
                [&](qint64 received, qint64) {
                    // Progress may be reported again after the cancel, and the flag keeps the
                    // handle from being cancelled twice.
                    if (received > 3000 && !cancelledOnce) {
                        cancelledOnce = true;
                        cancel.cancel(QStringLiteral("下载被用户取消"));
                    }
                },
                &cancel));
            QFAIL("a cancelled download completed");
        } catch (const DownloadException& e) {
            // The user's cancel has its own kind and carries the text given to cancel, so it can
            // be told from a broken connection.
            QCOMPARE(e.kind, DownloadException::Cancelled);
            QCOMPARE(e.text(), QStringLiteral("下载被用户取消"));
        }
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // A preview's image is fetched into memory: past its bound, announced or not, it is refused.
    void fetchIsBounded_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("refused");
        // The length in the head is already past the bound of 10000, so it can be refused before
        // the body is read.
        QTest::newRow("announced, too large") << 50000 << false << true;
        // No length is announced, so the bytes have to be counted as they arrive.
        QTest::newRow("chunked, too large") << 50000 << true << true;
        QTest::newRow("within the bound") << 9000 << true << false;
    }
    void fetchIsBounded() {
        QFETCH(int, bytes);
        QFETCH(bool, chunked);
        QFETCH(bool, refused);
        TestServer server;
        ScriptedResponse image;
        image.body = QByteArray(bytes, 'p');
        image.chunked = chunked;
        image.chunkSize = 4096;
        server.on(QStringLiteral("/img"), image);
        qint64 lastReceived = 0;
        try {
            // The call takes the bound, here 10000 bytes, and a time limit, here ten seconds. The
            // limit also keeps the test from hanging if the answer never ends.
            const QByteArray got = velmora::waitFor(FileDownloader::fetch(
                QUrl(server.baseUrl() + "/img"), {}, [&](qint64 received, qint64) { lastReceived = received; }, 10000,
                std::chrono::seconds(10)));
            QVERIFY(!refused);
            QCOMPARE(got, image.body);
            QCOMPARE(lastReceived, qint64(bytes));
        } catch (const DownloadException& e) {
            QVERIFY2(refused, qPrintable(e.text()));
            QCOMPARE(e.text(), QStringLiteral("文件过大，无法预览"));
            // Progress must not report more than the bound, so the count has to be checked before
            // the progress call and not after it.
            QVERIFY(lastReceived <= 10000);
        }
    }

    void progressRules() {
        QCOMPARE(FileDownloader::reportedTotal("1234", ""), 1234);
        QCOMPARE(FileDownloader::reportedTotal("", ""), -1);
        // With a coding other than identity the length counts coded bytes and cannot serve as the
        // total. The name of the coding does not matter, as the next line shows.
        QCOMPARE(FileDownloader::reportedTotal("1234", "gzip"), -1);
        QCOMPARE(FileDownloader::reportedTotal("1234", "x-compress"), -1);
        QCOMPARE(FileDownloader::reportedTotal("1234", "identity"), 1234);
        QCOMPARE(FileDownloader::progressValue(0.3, 50, 100), 0.5);
        // With an unknown total the earlier value is kept, so the bar stays at 0.3 and does not
        // jump back.
        QCOMPARE(FileDownloader::progressValue(0.3, 50, -1), 0.3);
        // 500 of 100 would be 5.0, and the value is capped at 1.0.
        QCOMPARE(FileDownloader::progressValue(0.3, 500, 100), 1.0);
        QCOMPARE(FileDownloader::percentText(0), QStringLiteral("0.0 %"));
        QCOMPARE(FileDownloader::percentText(0.5), QStringLiteral("50.0 %"));
        // 12.345 percent is shown with one decimal, as 12.3.
        QCOMPARE(FileDownloader::percentText(0.12345), QStringLiteral("12.3 %"));
        QCOMPARE(FileDownloader::percentText(1), QStringLiteral("100.0 %"));
    }
};

// Runs with a QCoreApplication and no GUI. The sockets and timers need its event loop but no
// display.
QTEST_GUILESS_MAIN(TestFileArchive)
#include "tst_file_archive.moc"
