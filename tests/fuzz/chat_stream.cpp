// The chat's event stream as the network cuts it, each line read, and the thinking filter over the content: the
// visible text never holds a thinking tag.
#include "services/chat_stream.h"

#include "fuzz_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::chat;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = input.isEmpty() ? 0 : qsizetype(static_cast<unsigned char>(input[0])) % (input.size() + 1);
    LineAssembler assembler;
    QStringList lines;
    if (assembler.feed(input.left(cut), lines))
        assembler.feed(input.mid(cut), lines);
    QString last;
    if (assembler.finish(last))
        lines << last;
    QString pending;
    for (const QString& line : lines) {
        const StreamLine read = readLine(line);
        if (read.content) {
            const QString visible = filterThinking(pending, *read.content);
            FUZZ_CHECK(!visible.contains(kThinkOpen));
        }
    }
    return 0;
}
