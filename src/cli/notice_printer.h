// What a window would show, written on a shell command's error stream.
#pragma once

#include <ostream>

#include "base/gbk.h"
#include "store/store_notice.h"

namespace cli {

// err must outlive the sink.
inline store::NoticeSink noticesTo(std::ostream& err) {
    return [&err](store::StoreNotice notice) {
        const store::NoticeWording wording = store::wordingOf(notice);
        const char* label = wording.kind == base::MessageKind::Error     ? "error"
                            : wording.kind == base::MessageKind::Warning ? "warning"
                                                                           : "information";
        err << label << ": " << base::gbkToUtf8(wording.text) << '\n';
    };
}

}  // namespace cli
