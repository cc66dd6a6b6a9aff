// The nine console lines that decoding the worked-example report prints.
#pragma once

#include <string>
#include <vector>

namespace nuvra::test {

inline std::vector<std::string> example_decoding_lines() {
    return {
        "🔍 读取到UPS数据，长度: 23 字节",
        "📋 Report ID: 2",
        "📊 完整数据: [02, 90, 33, 24, FA, 09, 55, 14, 1E, 18, 15, FD, 00, E0, 2E, DC, 05, 00, 00, 00, 00, 01, 09]",
        "🔋 电池: 13.2V, -1.5A, 85%",
        "🔌 输入: 0V, 0A",
        "⚡ 输出: 12V, 1.5A, 18.00W",
        "📊 状态: Good, Discharging, BatteryPresent",
        "🌡️ 温度: 25.3°C",
        "⏱️ 剩余时间: 5400秒 (90.0分钟)",
    };
}

}  // namespace nuvra::test
