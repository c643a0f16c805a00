#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

namespace velmora::test {

// Every way the network may hand over a stream: whole, cut once at each position, and byte by byte.
inline QList<QByteArrayList> streamCuts(const QByteArray& stream) {
    QList<QByteArrayList> out{{stream}};
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        out.append({stream.left(cut), stream.mid(cut)});
    QByteArrayList bytes;
    for (char c : stream)
        bytes << QByteArray(1, c);
    out.append(bytes);
    return out;
}

} // namespace velmora::test
