/*
 * Supplies canned catalogue JSON and one generated picture for a test's scripted server to send
 * back. The JSON texts are inline constants, so the sources that include the header share one copy
 * of each. The picture is encoded on each call, and the caller gets a response of its own to
 * change.
 */
#pragma once

// Catalogue answers for the product screen's tests (kept out of the test source, whose raw strings the meta-object
// compiler cannot read).
#include "support/test_server.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace velmora::test {

// The records thin out on purpose: the first has a flag, an image URL with a space in it and
// prices as strings, the second only a series, the third only an id and a name.
inline const QByteArray kCatalogue = R"({"success": true, "products": [
    {"id": 1, "name": "脱硫塔", "is_featured": 1, "series": [{"id": 2, "name": "废气"}],
     "images": [{"id": 1, "url": "http://x/uploads/a b.png"}], "list_price": "200", "discount_price": "150"},
    {"id": 2, "name": "监测仪", "series": [{"id": 5, "name": "监测"}]},
    {"id": 3, "name": "通用件"}]})";

// The json delimiter is needed because the link contains )", which would end a plain raw string.
// Ordered by sort_order the parameters read a, b, c, while z carries no sort_order.
inline const QByteArray kDetailProduct = R"json({
            "name": "泵", "is_featured": "1", "series": [{"id": 1, "name": "A"}, {"id": 2, "name": "B"}],
            "models": [{"id": 1, "model_name": "M1", "remark": "r"}, {"id": 2}],
            "tech_params": [{"id": 1, "sort_order": 3, "param_name": "c"}, {"id": 2, "sort_order": 1, "param_name": "a"},
                            {"id": 3, "param_name": "z"}, {"id": 4, "sort_order": 2, "param_name": "b"}],
            "description": "  ", "application_scenarios": "\n",
            "purchase_link": "javascript:alert(1)"})json";

// Three cards with 3, 1 and 0 images.
inline const QByteArray kImageCounts = R"({"success": true, "products": [
            {"id": 1, "name": "甲", "is_featured": 1, "series": [{"id": 1, "name": "废气"}], "list_price": 10,
             "images": [{"id": 1, "url": "http://x/a.png"}, {"id": 2, "url": "http://x/b.png"},
                        {"id": 3, "url": "http://x/c.png", "caption": "图三"}]},
            {"id": 2, "name": "乙", "images": [{"id": 4, "url": "http://x/d.png"}],
             "series": [{"id": 9, "name": "<img src='file:///nonexistent.png'><b>标记</b>"}],
             "brief_intro": "<img src='http://127.0.0.1:1/track.png'>一段很长很长的简介文字，足以折成两行甚至更多行的内容",
             "list_price": "1e30", "discount_price": "9e29"},
            {"id": 3, "name": "丙"}]})";

// A small PNG as the image proxy answers it.
inline ScriptedResponse pictureResponse() {
    // A new QImage has undefined pixels, so the fill must come before saving.
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor("#4a635f"));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    ScriptedResponse picture;
    picture.headers = {{"Content-Type", "image/png"}};
    picture.body = png.data();
    return picture;
}

} // namespace velmora::test
