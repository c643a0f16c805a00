// The event-stream reader's pure parts: lines however the network cuts the bytes, the members read from a line, the
// thinking filter, and how an answer's Markdown is cut into blocks.
#include "services/chat_stream.h"
#include "support/stream_cuts.h"
#include "utils/markdown_blocks.h"

#include <QtTest>

using namespace velmora;

// Checks four pure functions of the chat answer's path: bytes to lines, a line to its members,
// thinking text taken out, and Markdown cut into blocks with its link definitions found. A slot
// ending in _data fills a table, and Qt Test runs the slot of the same name without the suffix
// once per row. Rows are fetched by column name, so a QFETCH variable must be spelled and typed
// like its column. The slots share no state: a run starts with its own assembler or held text, and
// that object must then see its pieces in order.
class TestChatStream : public QObject {
    Q_OBJECT

  private slots:
    // The same lines whether the bytes come whole, cut once anywhere, or byte by byte.
    void linesAcrossPieces_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("valid");
        QTest::newRow("line breaks of every kind")
            << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c"} << "d" << true;
        // The characters take three or four bytes in UTF-8, so many cuts fall inside one. The
        // assembler has to keep the first bytes until the rest arrive.
        QTest::newRow("multi-byte characters") << QByteArray("许可\n😀✓") << QStringList{"许可"} << "😀✓" << true;
        // E8 AE begins a three-byte character whose third byte never comes. The finished line
        // before it is still delivered, but the read as a whole counts as invalid.
        QTest::newRow("ends inside a character") << QByteArray("ok\n\xE8\xAE") << QStringList{"ok"} << "" << false;
        // C0 AF spells "/" (0x2F) in two bytes where one is enough, which UTF-8 forbids.
        QTest::newRow("overlong form") << QByteArray("ok\n\xC0\xAF\n") << QStringList{"ok"} << "" << false;
        // ED A0 80 would decode to U+D800, half of a UTF-16 pair and no character of its own.
        QTest::newRow("surrogate") << QByteArray("ok\n\xED\xA0\x80\n") << QStringList{"ok"} << "" << false;
    }
    void linesAcrossPieces() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(QString, last);
        QFETCH(bool, valid);
        // A fresh assembler for each way of cutting, since bytes kept from the previous run would
        // join the next one's first line.
        for (const QByteArrayList& pieces : test::streamCuts(bytes)) {
            chat::LineAssembler assembler;
            QStringList got;
            bool ok = true;
            // The && stops feeding after the first refusal, while the lines gathered up to then
            // stay in got and are compared below.
            for (const QByteArray& piece : pieces)
                ok = ok && assembler.feed(piece, got);
            QString rest;
            // The text after the last break has no line end to release it, so finish hands it
            // over: "d" for "a\r\nb\rc\nd".
            if (ok)
                ok = assembler.finish(rest);
            // "\r" then "\n" in two pieces is read as two breaks; the empty line between them is skipped by readers.
            got.removeAll(QString());
            QCOMPARE(got, lines);
            QCOMPARE(ok, valid);
            if (valid)
                QCOMPARE(rest, last);
        }
    }

    // A line without end is refused once it passes the limit, however it arrives.
    void overlongLine() {
        chat::LineAssembler assembler;
        QStringList lines;
        const QByteArray piece(64 * 1024, 'a');
        bool ok = assembler.feed("data: short\n", lines);
        qsizetype fed = 0;
        // Ends even if the assembler never refuses: fed then passes the limit, ok is still true
        // and the check below fails instead of the loop running on.
        while (ok && fed <= chat::LineAssembler::kMaxLineLength) {
            ok = assembler.feed(piece, lines);
            fed += piece.size();
        }
        QVERIFY(!ok);
        QVERIFY(assembler.overlong());
        // The refused line leaves nothing behind, and the complete line read before it is kept.
        QCOMPARE(lines, QStringList{"data: short"});
    }

    // What a line carries.
    void readLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("content"); // "-" for none
        QTest::addColumn<QString>("finish");  // "-" for none
        QTest::addColumn<bool>("error");
        QTest::newRow("blank") << "  \t" << int(chat::StreamLine::Blank) << "-"
                               << "-" << false;
        QTest::newRow("done with spaces") << "data:   [DONE]  " << int(chat::StreamLine::Done) << "-"
                                          << "-" << false;
        QTest::newRow("content") << R"(data:{"choices":[{"delta":{"content":"x"}}]})" << int(chat::StreamLine::Data)
                                 << "x"
                                 << "-" << false;
        // The text "null" counts as no finish reason, as if the member were absent.
        QTest::newRow("text null is no finish")
            << R"(data: {"choices":[{"delta":{},"finish_reason":"null"}]})" << int(chat::StreamLine::Data) << "-"
            << "-" << false;
        QTest::newRow("finish with content")
            << R"(data: {"choices":[{"delta":{"content":"y"},"finish_reason":"stop"}]})" << int(chat::StreamLine::Data)
            << "y"
            << "stop" << false;
        QTest::newRow("null members") << R"(data: {"choices":null,"x":1})" << int(chat::StreamLine::Data) << "-"
                                      << "-" << false;
        // A member of the wrong type sets the parse error, but the line's kind stays Data.
        QTest::newRow("content of the wrong type")
            << R"(data: {"choices":[{"delta":{"content":5}}]})" << int(chat::StreamLine::Data) << "-"
            << "-" << true;
        QTest::newRow("delta of the wrong type")
            << R"(data: {"choices":[{"delta":"x"}]})" << int(chat::StreamLine::Data) << "-"
            << "-" << true;
        QTest::newRow("a list, not an object") << "data: [1]" << int(chat::StreamLine::Data) << "-"
                                               << "-" << true;
        // The prefix has to stand at the very start and in lower case, whereas spaces after the
        // colon do not matter, as the "done with spaces" row shows.
        QTest::newRow("data not at the start") << " data: [DONE]" << int(chat::StreamLine::Other) << "-"
                                               << "-" << false;
        QTest::newRow("upper-case data") << "DATA: [DONE]" << int(chat::StreamLine::Other) << "-"
                                         << "-" << false;
        QTest::newRow("error event") << "event: error" << int(chat::StreamLine::ErrorEvent) << "-"
                                     << "-" << false;
        QTest::newRow("other event") << "event: message" << int(chat::StreamLine::Other) << "-"
                                     << "-" << false;
    }
    void readLine() {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QFETCH(QString, content);
        QFETCH(QString, finish);
        QFETCH(bool, error);
        const chat::StreamLine read = chat::readLine(line);
        QCOMPARE(int(read.kind), kind);
        // An absent value becomes "-", so a row must not use "-" as real content or as a real
        // finish reason.
        QCOMPARE(read.content.value_or("-"), content);
        QCOMPARE(read.finishReason.value_or("-"), finish);
        QCOMPARE(read.parseError.has_value(), error);
    }

    // The thinking filter on its own: what shows and what is held back after each piece.
    void thinkingFilter_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("pending");
        // "<th" may begin a tag and is held back. The next piece completes the tag and closes the
        // block, so nothing shows until " world".
        QTest::newRow("split opening tag") << QStringList{"Hello", "<th", "ink>plan</think>", " world"}
                                           << QStringList{"Hello", "", "", " world"} << "";
        // The first "<" is followed by another "<" and cannot begin a tag, so it shows. The last
        // one still can, so it waits.
        QTest::newRow("smallest held-back prefix") << QStringList{"a<<"} << QStringList{"a<"} << "<";
        QTest::newRow("held-back prefix that is not a tag")
            << QStringList{"x <t", "able"} << QStringList{"x ", "<table"} << "";
        QTest::newRow("unfinished block kept") << QStringList{"a<think>b"} << QStringList{"a"} << "<think>b";
        QTest::newRow("case-sensitive tags")
            << QStringList{"<THINK>x</THINK>"} << QStringList{"<THINK>x</THINK>"} << "";
        QTest::newRow("a long block is held as its tag and tail")
            << QStringList{"a<think>" + QString(10000, 'x'), "yz</thi", "nk>b"} << QStringList{"a", "", "b"} << "";
        // "</think>" has 8 characters, so the last 7 of the block are enough to recognise it when
        // it arrives split. The opening tag is kept with them: "<think>" and "xx</thi".
        QTest::newRow("held tail of a long block")
            << QStringList{"<think>" + QString(100, 'x') + "</thi"} << QStringList{""} << "<think>xx</thi";
        QTest::newRow("white space is visible") << QStringList{"<think>x</think>", " "} << QStringList{"", " "} << "";
    }
    void thinkingFilter() {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, visible);
        QFETCH(QString, pending);
        QString held;
        // held is passed on from piece to piece and changed by each call, so the pieces have to go
        // in order.
        for (int i = 0; i < pieces.size(); ++i)
            QCOMPARE(chat::filterThinking(held, pieces[i]), visible[i]);
        QCOMPARE(held, pending);
    }

    // The block split rules.
    void markdownSplit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("blocks"); // "T:" prose or "C:" code, then the source
        QTest::newRow("paragraphs") << "a\nb\n\nc" << QStringList{"T:a\nb", "T:c"};
        QTest::newRow("loose list stays one block") << "- a\n\n- b\n\nafter" << QStringList{"T:- a\n\n- b", "T:after"};
        // Three spaces line up with the text after "1. ", so the paragraph past the blank line
        // still belongs to the item.
        QTest::newRow("indented continuation")
            << "1. a\n\n   more\n\nnext" << QStringList{"T:1. a\n\n   more", "T:next"};
        QTest::newRow("fence keeps blank lines") << "```\nx\n\ny\n```\nz" << QStringList{"C:x\n\ny", "T:z"};
        // The word after the opening fence is not part of the source.
        QTest::newRow("unclosed fence runs to the end") << "t\n~~~~ py\ncode" << QStringList{"T:t", "C:code"};
        // A closing fence needs at least as many marks as the opening one. Three against four is
        // content, and the last line closes the block.
        QTest::newRow("shorter fence does not close") << "````\n```\n````" << QStringList{"C:```"};
        QTest::newRow("two backticks are prose") << "``x``" << QStringList{"T:``x``"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void linkDefinitions_data() {
        QTest::addColumn<QString>("prose");
        QTest::addColumn<QStringList>("definitions");
        QTest::newRow("plain") << "[1]: https://a.example" << QStringList{"[1]: https://a.example"};
        // Three ways to quote a title and a destination with a space inside angle brackets are
        // accepted. The two spaces before [c] are dropped from the result.
        QTest::newRow("titles and angle brackets")
            << "text\n\n[a b]: <https://a.example/x y> \"T\"\n  [c]: /rel 'q'\n[d]: https://d (p)"
            << QStringList{"[a b]: <https://a.example/x y> \"T\"", "[c]: /rel 'q'", "[d]: https://d (p)"};
        // A definition cannot interrupt a paragraph: [a] follows "text" and [c] follows "more", so
        // both are prose. [b] comes after a blank line and counts.
        QTest::newRow("not inside a paragraph") << "text\n[a]: /x\n\n[b]: /y\nmore\n[c]: /z" << QStringList{"[b]: /y"};
        QTest::newRow("a link is not a definition") << "see [x][1]: here" << QStringList{};
        QTest::newRow("four spaces is code") << "    [1]: https://a.example" << QStringList{};
        QTest::newRow("empty label") << "[ ]: https://a.example" << QStringList{};
        QTest::newRow("no destination") << "[1]:" << QStringList{};
        // 999 characters is the longest label taken. The next row is one longer and gives nothing.
        QTest::newRow("label of 999 characters")
            << "[" + QString(999, 'a') + "]: /x" << QStringList{"[" + QString(999, 'a') + "]: /x"};
        QTest::newRow("label of 1000 characters") << "[" + QString(1000, 'a') + "]: /x" << QStringList{};
    }
    void linkDefinitions() {
        QFETCH(QString, prose);
        QFETCH(QStringList, definitions);
        QCOMPARE(linkReferenceDefinitions(prose), definitions);
    }

    void markdownSplit() {
        QFETCH(QString, text);
        QFETCH(QStringList, blocks);
        QStringList got;
        // Kind and source go into one string, so a single comparison covers both and a failure
        // shows which block differs.
        for (const MarkdownBlock& b : splitMarkdownBlocks(text))
            got << (b.kind == MarkdownBlock::Code ? "C:" : "T:") + b.source;
        QCOMPARE(got, blocks);
    }
};

QTEST_MAIN(TestChatStream)
#include "tst_chat_stream.moc"
