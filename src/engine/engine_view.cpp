/*
 * Adapts a view to the store's callback type: a notice is turned into wording, then into calls on
 * the view.
 */
#include "engine/engine_view.h"

namespace engine {

store::NoticeSink noticesOn(EngineView& view) {
    return [&view](store::StoreNotice notice) {
        const store::NoticeWording wording = store::wordingOf(notice);
        view.messageBox(wording.kind, wording.text);
        // Asked for after the box, so the reason is handed to the view first.
        if (notice == store::StoreNotice::MissingDatabase) view.requestQuit();
    };
}

}  // namespace engine
