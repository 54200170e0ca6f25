// The one entry through which the capture proxy puts a response into the site store.
#pragma once

#include <string_view>

#include "store/store_context.h"

namespace sg {

// host: the request's host, with its port unless that is 80 (the form of SiteHost);
// path: the target without scheme and host; body: decoded bytes; content_type and
// referrer may be empty. A write failure is reported through ctx.notifier with the
// full path as the text.
void SaveCapturedResponse(const StoreContext& ctx, std::string_view host, std::string_view path,
                          std::string_view body, std::string_view content_type, std::string_view referrer);

}  // namespace sg
