#pragma once

#include <string_view>

// The run's console messages, as GBK (code page 936) bytes. The full-width colon
// is A3BA, the full-width comma A3AC.
namespace quorcap::run::messages {

// 开始打开采集板块: starting to open the acquisition board
inline constexpr std::string_view kOpening = "\xbf\xaa\xca\xbc\xb4\xf2\xbf\xaa\xb2\xc9\xbc\xaf\xb0\xe5\xbf\xe9";
// 采集板块打开失败: opening the acquisition board failed
inline constexpr std::string_view kOpenFailed = "\xb2\xc9\xbc\xaf\xb0\xe5\xbf\xe9\xb4\xf2\xbf\xaa\xca\xa7\xb0\xdc";
// 采集板块打开成功: acquisition board opened
inline constexpr std::string_view kOpened = "\xb2\xc9\xbc\xaf\xb0\xe5\xbf\xe9\xb4\xf2\xbf\xaa\xb3\xc9\xb9\xa6";
// 采集参数设置失败: the card library rejected the acquisition parameters
inline constexpr std::string_view kParametersRejected =
    "\xb2\xc9\xbc\xaf\xb2\xce\xca\xfd\xc9\xe8\xd6\xc3\xca\xa7\xb0\xdc";
// 等待开始时间：, followed by the 14-digit start stamp
inline constexpr std::string_view kWaitingForStart = "\xb5\xc8\xb4\xfd\xbf\xaa\xca\xbc\xca\xb1\xbc\xe4\xa3\xba";
// 采集完成，退出: acquisition finished, exiting
inline constexpr std::string_view kFinished = "\xb2\xc9\xbc\xaf\xcd\xea\xb3\xc9\xa3\xac\xcd\xcb\xb3\xf6";

// 采集已取消，退出: acquisition cancelled by an interrupt, exiting
inline constexpr std::string_view kCancelled = "\xb2\xc9\xbc\xaf\xd2\xd1\xc8\xa1\xcf\xfb\xa3\xac\xcd\xcb\xb3\xf6";

}  // namespace quorcap::run::messages
