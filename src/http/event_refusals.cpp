/*
 * Turns a refused entry into the one line an event stream sends back, by a linear search of a
 * fixed table. The line is engine::refusalName's word, a bar, then the row's text.
 */
#include "http/event_refusals.h"

#include "base/gbk.h"
#include "engine/refusal_metrics.h"
#include "http/stream_refusal_texts.h"

namespace http {
namespace {

struct RefusalText {
    engine::EntryRefusal refusal;
    base::GbkText text;
};

// Searched from the top, so the first row with a given refusal wins. A refusal without a row here
// is sent as no text at all.
const RefusalText kTexts[] = {
    {engine::EntryRefusal::LoginFirst, base::GbkText("请先登录再进入！")},
    {engine::EntryRefusal::AlreadyOnline, base::GbkText("你已经在线！系统禁止重复登录！")},
    {engine::EntryRefusal::SameAddress, base::GbkText("此房间不允许从同一地址再次进入！")},
    {engine::EntryRefusal::RoomLocked, base::GbkText("此房间已经被管理员锁定，请选择其他房间进入！")},
    {engine::EntryRefusal::AddressBanned, base::GbkText("你的IP地址被封锁！不能登录！")},
    {engine::EntryRefusal::NameInRoom, base::GbkText("你已经在线！请不要重复登录！")},
    {engine::EntryRefusal::RoomFull, base::GbkText("此房间人数已经满，请选择其他房间进入")},
    {engine::EntryRefusal::NoNewRooms, base::GbkText("此系统不准建立新房间！或者房间已经达到最大数目！请选择其他房间进入！")},
    {engine::EntryRefusal::TooManyAttempts, base::GbkText("登录尝试过于频繁，请稍后再试！")},
    {engine::EntryRefusal::Busy, texts::kBusy},
    {engine::EntryRefusal::TooManyStreams, base::GbkText("从你的地址打开的聊天窗口已经太多！请先关闭一些窗口再进入！")},
};

}  // namespace

std::string eventRefusalText(engine::EntryRefusal refusal) {
    for (const RefusalText& entry : kTexts)
        if (entry.refusal == refusal) return std::string(engine::refusalName(refusal)) + "|" + entry.text.str();
    // No row matched: the result is wholly empty, without even the bar, so a caller can test it
    // with empty().
    return {};
}

}  // namespace http
