/*
 * Builds a demo data set and keeps it alive. fillDemo creates the enterprise and user first, then
 * writes two weeks of synthetic readings and on/off records as one CSV text for the store's
 * ingest. It then logs in as the new user to file sample documents, writes product images, and
 * imports a catalogue that refers to them. feedDemoDevices is meant to be called again and again
 * later: it looks up where each online device's readings stop and extends the same curve up to
 * now. Both draw on one device table and one value function, so history and later readings join
 * without a visible step.
 */
#include "demo.h"

#include "velmora_version.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

// A one-page PDF with a single line of ASCII text.
std::string tinyPdf(const std::string& line) {
    // The text becomes a PDF string literal as it stands, so it must hold no parentheses or
    // backslashes.
    const std::string stream = "BT /F1 18 Tf 72 760 Td (" + line + ") Tj ET";
    // Objects are numbered by position, from 1: the references "2 0 R" to "5 0 R" depend on this
    // order, so moving or inserting an entry means renumbering them.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
        ">>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    // Byte position of each object, needed for the cross-reference table. The first is 9, the
    // length of the header line.
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the fixed head of
    // the free list. Five objects give "0 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        // A PDF cross-reference entry is exactly 20 bytes, hence the ten padded digits and the
        // space before the line break. Offset 9 becomes "0000000009 00000 n ".
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Colour and label are pasted into the markup unescaped, so callers pass plain text without
// quotes, ampersands or angle brackets.
std::string productSvg(const std::string& colour, const std::string& label) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"360\" viewBox=\"0 0 480 360\">"
           "<rect width=\"480\" height=\"360\" fill=\"#f4fbf8\"/>"
           "<rect x=\"150\" y=\"70\" width=\"180\" height=\"200\" rx=\"18\" fill=\"" +
           colour +
           "\"/>"
           "<circle cx=\"240\" cy=\"140\" r=\"40\" fill=\"#ffffff\" opacity=\"0.85\"/>"
           "<rect x=\"180\" y=\"205\" width=\"120\" height=\"14\" rx=\"7\" fill=\"#ffffff\" opacity=\"0.7\"/>"
           "<text x=\"240\" y=\"320\" font-family=\"sans-serif\" font-size=\"26\" text-anchor=\"middle\" "
           "fill=\"#161d1c\">" +
           label + "</text></svg>";
}

// Devices: two running, one stopped, one offline.
struct DemoDevice {
    // Machine and sensor together identify a device; one machine may carry several sensors, as
    // M-1001 does.
    const char* machine;
    const char* sensor;
    const char* name;
    const char* unit;
    // Middle of the daily curve, in the device's unit.
    double base;
    // Height of the daily wave. With the noise on top, a value stays within one and a half swings
    // of the base: 42 and 12 give 24 to 60.
    double swing;
    // Readings end three hours before the fill, and the feed skips the device.
    bool offline;
    // Affects only the last on/off record; the device goes on sending readings, without which it
    // would be listed as offline instead of stopped.
    bool stoppedNow;
};
const DemoDevice kDemoDevices[] = {
    {"M-1001", "NOX-01", "1号排放口 氮氧化物", "mg/m³", 42.0, 12.0, false, false},
    {"M-1001", "PM-01", "1号排放口 颗粒物", "mg/m³", 8.5, 3.0, false, false},
    {"M-2002", "COD-01", "污水站 化学需氧量", "mg/L", 35.0, 9.0, false, true},
    {"M-3003", "NOISE-01", "厂界噪声监测点", "dB(A)", 55.0, 6.0, true, false},
};

// Shared by fillDemo, which creates the enterprise under it, and feedDemoDevices, which finds its
// devices through it.
const char* const kDemoAuthCode = "LY2024";

// A day's swing with a little noise: the same value for the same moment, whoever computes it.
double demoReading(const DemoDevice& d, int64_t t) {
    // The wave follows the UTC day and peaks at 06:00 UTC, which is 14:00 in UTC+8.
    const double phase = double(t % 86400) / 86400.0 * 2.0 * M_PI;
    // Two sines with unrelated periods stand in for noise. Being functions of time alone, they add
    // at most 0.5 swing either way and need no stored state.
    const double noise = std::sin(double(t) / 977.0) * 0.3 + std::sin(double(t) / 313.0) * 0.2;
    return d.base + d.swing * (std::sin(phase) + noise);
}

// Binary mode keeps line breaks as they are, which the PDF offsets rely on. The folder must exist
// already, since an output stream creates none. The file is closed on return, so its size can be
// read right after.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

DemoLogin fillDemo(Store& store) {
    const DemoLogin login{"13800000000", kDemoAuthCode, "velmora123"};
    store.addEnterprise("绿源环保科技有限公司", login.authCode);
    store.addUser(login.authCode, login.phone, login.password);

    const int64_t now = store.now();
    const int64_t start = now - 14 * 24 * 3600;
    std::ostringstream csv;
    for (const DemoDevice& d : kDemoDevices) {
        store.addDevice(login.authCode, d.machine, d.sensor, d.name, d.unit);
        // Three hours is well beyond the 15 minutes after which Devices::list reports a device as
        // offline.
        const int64_t end = d.offline ? now - 3 * 3600 : now;
        // A reading every five minutes gives 4032 per online device over 14 days. The trailing
        // comma in the line leaves the state field empty.
        for (int64_t t = start; t < end; t += 300) {
            csv << d.machine << ',' << d.sensor << ',' << t << ',' << demoReading(d, t) << ",\n";
        }
        // Switched on every morning and off every evening; the stopped device was switched off an hour ago.
        for (int64_t day = start - start % 86400; day < now; day += 86400) {
            for (auto [offset, state] : {std::pair<int64_t, const char*>{8 * 3600, "on"}, {18 * 3600, "off"}}) {
                const int64_t t = day + offset - 8 * 3600; // local working hours in UTC+8
                // Drops times before the history begins, and keeps the scheduled records older
                // than the closing one written below.
                if (t >= start && t < now - 2 * 3600)
                    csv << d.machine << ',' << d.sensor << ',' << t << ",," << state << '\n';
            }
        }
        // Ten minutes before now, this is the newest record of the device and so decides its
        // current state.
        csv << d.machine << ',' << d.sensor << ',' << (now - 600) << ",," << (d.stoppedNow ? "off" : "on") << '\n';
    }
    store.ingestCsv(csv.str());

    // Sample documents in several categories and sub-folders.
    struct DemoDoc {
        const char* category;
        const char* folder;
        const char* name;
        const char* text;
    };
    const DemoDoc docs[] = {
        {"环保手续", "环评", "环境影响报告书.pdf", "Environmental impact report"},
        {"环保手续", "环评", "环评批复.pdf", "EIA approval"},
        {"环保手续", "排污许可", "排污许可证.pdf", "Discharge permit"},
        {"环保手续", "环境应急预案", "突发环境事件应急预案.pdf", "Emergency plan"},
        {"环保手续", "", "环保手续清单.txt", nullptr},
        {"运维记录", "治理设施运行记录", "2026年11月运行台账.pdf", "Operation ledger November"},
        {"运维记录", "维护维修记录", "除尘器维修记录.txt", nullptr},
        {"治理工程档案", "废气", "废气治理工程竣工资料.pdf", "Exhaust gas treatment"},
        {"治理工程档案", "废水", "污水站设计说明.pdf", "Wastewater station design"},
        {"环境检测报告", "", "2026年第三季度监测报告.pdf", "Q3 monitoring report"},
        {"安全职卫", "", "职业卫生检测报告.pdf", "Occupational health report"},
    };
    // Filing a document needs a Caller, which is obtained the ordinary way: log in, then
    // authenticate the session token.
    const Caller caller =
        store.authenticate(store.login(login.phone, login.password)["sessionToken"].get<std::string>());
    for (const DemoDoc& doc : docs) {
        const fs::path temp = fs::path(store.dataDir()) / "tmp" / ("demo-" + randomToken(8));
        // Entries without a text become plain text files holding their own name; the others become
        // PDFs.
        writeFile(temp, doc.text ? tinyPdf(doc.text) : std::string("VELMORA 示例文档: ") + doc.name + "\n");
        store.addFile(caller, doc.category, doc.folder, doc.name, "", temp.string(), int64_t(fs::file_size(temp)));
    }

    // A small catalogue with images served by the image proxy.
    const fs::path images = fs::path(store.dataDir()) / "images";
    // These file names reappear in the image URLs of the catalogue below, so rename them in both
    // places.
    writeFile(images / "scrubber.svg", productSvg("#006a60", "湿法脱硫塔"));
    writeFile(images / "scrubber-spray.svg", productSvg("#00796b", "喷淋层"));
    writeFile(images / "scrubber-site.svg", productSvg("#00897b", "现场安装"));
    writeFile(images / "bagfilter.svg", productSvg("#4a635f", "布袋除尘器"));
    writeFile(images / "monitor.svg", productSvg("#456179", "在线监测仪"));
    const json catalogue = json::parse(R"json([
      {"id": 1, "name": "VM-S200 湿法脱硫塔", "is_featured": 1, "brief_intro": "高效脱硫，适用于中小型锅炉烟气治理。",
       "description": "采用喷淋+除雾两级结构，脱硫效率可达 95% 以上。", "application_scenarios": "燃煤锅炉、工业窑炉",
       "purchase_link": "http://127.0.0.1:8460/shop/1", "list_price": "128000", "discount_price": "118000",
       "series": [{"id": 1, "name": "废气治理"}],
       "models": [{"id": 1, "model_name": "VM-S200-10", "remark": "处理风量 1万 m³/h"},
                  {"id": 4, "model_name": "VM-S200-20", "remark": "处理风量 2万 m³/h"}],
       "tech_params": [{"id": 4, "sort_order": 3, "param_name": "材质", "param_content": "玻璃钢 / 316L 不锈钢"},
                       {"id": 1, "sort_order": 1, "param_name": "脱硫效率", "param_content": "≥95%"},
                       {"id": 5, "sort_order": 2, "param_name": "液气比", "param_content": "8–15 L/m³"}],
       "images": [{"id": 1, "url": "http://127.0.0.1:8460/uploads/scrubber.svg", "caption": "整机"},
                  {"id": 4, "url": "http://127.0.0.1:8460/uploads/scrubber-spray.svg", "caption": "喷淋层"},
                  {"id": 5, "url": "http://127.0.0.1:8460/uploads/scrubber-site.svg", "caption": "现场安装"}]},
      {"id": 2, "name": "VM-B100 布袋除尘器", "is_featured": 0, "brief_intro": "覆膜滤袋，排放浓度低于 10mg/m³。",
       "description": "脉冲喷吹清灰，运行阻力低。", "application_scenarios": "机械加工、建材",
       "purchase_link": "http://127.0.0.1:8460/shop/2", "list_price": "56000", "discount_price": "52000",
       "series": [{"id": 1, "name": "废气治理"}],
       "models": [{"id": 2, "model_name": "VM-B100-64", "remark": "64 条滤袋"}],
       "tech_params": [{"id": 2, "sort_order": 1, "param_name": "过滤风速", "param_content": "≤1.0 m/min"}],
       "images": [{"id": 2, "url": "http://127.0.0.1:8460/uploads/bagfilter.svg", "caption": "外观"}]},
      {"id": 3, "name": "VM-M30 在线监测仪", "is_featured": 1, "brief_intro": "COD、氨氮多参数在线监测。",
       "description": "自动采样、自动校准，数据直连 VELMORA。", "application_scenarios": "污水处理站、排放口",
       "purchase_link": "http://127.0.0.1:8460/shop/3", "list_price": "89000", "discount_price": "85000",
       "series": [{"id": 2, "name": "监测设备"}],
       "models": [{"id": 3, "model_name": "VM-M30-COD", "remark": "量程 0-1000 mg/L"}],
       "tech_params": [{"id": 3, "sort_order": 1, "param_name": "测量周期", "param_content": "20 分钟"}],
       "images": [{"id": 3, "url": "http://127.0.0.1:8460/uploads/monitor.svg", "caption": "主机"}]}
    ])json");
    store.importProducts(catalogue);
    store.setUpdate(kVersionCode, "为了保证您的使用体验与功能完整性，请更新到最新版。");
    return login;
}

// Each device resumes one period after its newest stored reading. If that was 150 seconds ago,
// readings are added for 90 and 30 seconds ago; a second call within the next half minute adds
// none.
size_t feedDemoDevices(Store& store) {
    const int64_t now = store.now();
    std::ostringstream csv;
    for (const DemoDevice& d : kDemoDevices) {
        if (d.offline)
            continue; // an offline device stays offline
        // Only the demo enterprise's devices: a real database is never fed.
        const std::optional<int64_t> last = store.latestReadingTime(kDemoAuthCode, d.machine, d.sensor);
        // No reading means the database lacks this demo device or its history, so there is nothing
        // to continue.
        if (!last)
            continue;
        // Catch up at most a day, a reading a minute.
        for (int64_t t = std::max(*last + kDemoFeedPeriod, now - 24 * 3600); t <= now; t += kDemoFeedPeriod)
            csv << d.machine << ',' << d.sensor << ',' << t << ',' << demoReading(d, t) << ",\n";
    }
    const std::string lines = csv.str();
    return lines.empty() ? 0 : store.ingestCsv(lines);
}

} // namespace velmora::server
