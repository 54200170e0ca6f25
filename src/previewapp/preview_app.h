// The sitepreview program without its window: reads the site host from url.txt, serves
// the program's folder with the sitepreview profile, and tells its state through
// callbacks. The dialog and the headless main both drive it the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/notifier.h"
#include "preview/handler.h"
#include "preview/preview_server.h"

namespace sg::previewapp {

struct PreviewAppOptions {
  std::string working_folder;             // where url.txt is read; empty: the current directory
  std::string root;                       // the folder served (GBK core path, no trailing separator)
  std::string bind_address = "127.0.0.1";
  int port = 4417;                        // 0: a free port
  bool offline = false;                   // serve what is stored only: nothing is fetched
  preview::PageFetcher fetch;             // empty: the handler's own GET, with its limits
};

enum class ServiceState { Stopped, Started };

class PreviewApp {
 public:
  // notifier shows the start-up failures (stderr when headless, a box in the dialog).
  explicit PreviewApp(Notifier& notifier);
  ~PreviewApp();

  // False after the failure was shown: url.txt missing or empty, no socket, port taken.
  bool Start(const PreviewAppOptions& options);
  void Stop();

  // Switches fetching of missing files off (offline) or on while serving; the next
  // request sees the change.
  void SetOffline(bool offline);
  bool Offline() const;

  int Port() const;
  std::string Address() const;  // "http://127.0.0.1:4417/"
  std::string ListeningOn() const;  // "0.0.0.0:4417" as bound
  const std::string& Folder() const { return folder_; }
  const std::string& SiteHost() const { return site_host_; }

  // Called on the thread that calls Start or Stop.
  std::function<void(ServiceState)> on_state;

 private:
  Notifier& notifier_;
  std::string folder_;
  std::string site_host_;
  std::unique_ptr<preview::SiteValues> site_;
  std::unique_ptr<preview::PreviewServer> server_;
};

// The texts of the start-up failures (GBK).
std::string MissingUrlTxtMessage();
std::string SocketFailedMessage();
std::string BindFailedMessage(int port);

}  // namespace sg::previewapp
