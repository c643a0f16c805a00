#pragma once

// The six ledger categories of the compliance archive, in display order, with their ordered sub-folders.
// Plain C++ so that the app and the companion service read the same table.
#include <array>
#include <string_view>
#include <vector>

namespace velmora {

struct LedgerCategory {
    std::string_view title;
    std::string_view icon; // Material icon name
    std::vector<std::string_view> subfolders;
};

inline const std::array<LedgerCategory, 6>& ledgerCategories() {
    static const std::array<LedgerCategory, 6> table{{
        {"环保手续",
         "description",
         {"环评", "排污许可", "环境应急预案", "三同时验收", "变动情况", "清洁生产", "碳排放", "其它资料"}},
        {"运维记录", "settings_applications", {"治理设施运行记录", "维护维修记录"}},
        {"安全职卫", "health_and_safety", {}},
        {"治理工程档案", "folder_special", {"废水", "废气", "噪声", "固废", "其它"}},
        {"环境检测报告", "science", {}},
        {"各类上报表单", "assignment_turned_in", {}},
    }};
    return table;
}

inline const LedgerCategory* findLedgerCategory(std::string_view title) {
    for (const LedgerCategory& c : ledgerCategories())
        if (c.title == title)
            return &c;
    return nullptr;
}

} // namespace velmora
