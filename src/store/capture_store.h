// The one entry through which the capture proxy puts a response into the site store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "store/content.h"
#include "store/site_store.h"
#include "store/store_context.h"

namespace sg {

// The validators the origin sent with a captured response: the copy's index keeps them
// beside the file, so that an update of the copy can ask for it conditionally.
struct CapturedValidators {
  std::string_view etag;
  std::string_view last_modified;
};

// host: the request's host, with its port unless that is 80 (the form of SiteHost);
// path: the target without scheme and host; body: decoded bytes; content_type and
// referrer may be empty; validators go into the file's index row. A write failure is reported through ctx.notifier with the
// full path as the text.
void SaveCapturedResponse(const StoreContext& ctx, std::string_view host, std::string_view path,
                          std::string_view body, std::string_view content_type, std::string_view referrer,
                          const CapturedValidators& validators = {});

// A large captured body written into the store while it arrives, so that it is written
// once: the bytes go to a temporary file in the folder of the file they will become,
// and Commit stores them with the same outcome SaveCapturedResponse gives for the same
// bytes (names, query variants, link rewriting, long paths, the referring page, failure
// reports). Dropped without Commit (a cut or failed response) it leaves no file behind,
// and an existing stored file stays as it was.
class CapturedFile {
 public:
  enum class Opening {
    Opened,       // write the body to Fd()
    KeepNothing,  // the store would keep nothing of this response (its file is kept, or
                  // the path is refused)
    Unavailable,  // no temporary file could be made here: hand the body to
                  // SaveCapturedResponse at the end instead, which reports the failure
  };
  static std::unique_ptr<CapturedFile> Open(const StoreContext& ctx, std::string_view host, std::string_view path,
                                            std::string_view content_type, std::string_view referrer,
                                            Opening& result, const CapturedValidators& validators = {});
  // An uncommitted file is removed, and so are the folders made for it that stayed empty
  // (a body that could not be written leaves no empty folders behind).
  ~CapturedFile();

  int Fd() const { return file_.Fd(); }
  std::uint64_t Size() const { return file_.Size(); }
  // The writer hands over bytes it has just written to Fd() (Looked), or says that bytes
  // went in by other means (LookAtWritten reads them back from the page cache), so that
  // what the link rewriting needs to know is learnt while the body arrives rather than
  // at its end. Restart: the file has been emptied and is written anew.
  void Looked(std::string_view bytes);
  void LookAtWritten();
  // bytes have just been appended by other means: looked at from memory when all before
  // them has been, else read back with the rest.
  void LookAtAppended(std::string_view bytes);
  void Restart();
  // Stores the bytes written to Fd(); called once, when the response is complete.
  void Commit();

 private:
  CapturedFile() = default;
  StoreContext ctx_;
  std::string host_, path_, content_type_, referrer_, etag_, last_modified_;
  StorePlace place_;  // mapped once, when the file was opened
  fs::PendingFile file_;
  std::vector<std::string> made_;  // folders Open made, deepest last
  std::unique_ptr<RewriteScreen> screen_;
  std::uint64_t looked_ = 0;  // bytes of the file the screen has seen
  std::string buffer_;        // what LookAtWritten reads into
};

}  // namespace sg
