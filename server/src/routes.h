#pragma once

#include "chat/relay.h"
#include "http/server.h"
#include "store.h"
#include "viewer/viewer.h"

namespace velmora::server {

// Everything that answers requests: the app's API domain by domain, the chat-completion relay, the web viewer and
// the download page. It must outlive the server it serves on (answers under way use it).
class Service {
  public:
    explicit Service(Store& store, ChatConfig chat = {})
        : m_store(store), m_chat(std::move(chat)), m_viewer(store.archive) {}

    void addRoutes(http::Server& server);
    ChatRelay& chat() { return m_chat; }

  private:
    Store& m_store;
    ChatRelay m_chat;
    Viewer m_viewer;
};

} // namespace velmora::server
