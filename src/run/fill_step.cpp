// Fill servers in the download: what the chosen server lacked (or gave damaged) asked for by
// message-id from the fill servers, level by level, and decoded in its place in the file.
#include <memory>
#include <optional>

#include "platform/message_format.h"
#include "run/gated_stream.h"
#include "run/run_driver.h"

namespace qel {

namespace {

// A token that names an article by message-id ("<...>"), not by number.
bool is_message_id(std::string_view token) {
  return token.size() > 2 && token.front() == '<' && token.back() == '>';
}

}  // namespace

void Run::open_fill_servers() {
  if (fill_ || shared_.settings.fill_servers.empty()) return;
  auto factory = [this](const FillServer& server) {
    auto session = std::make_unique<NntpSession>(
        std::make_unique<GatedStream>(shared_.gate,
                                      make_news_stream(server.tls, shared_.settings.tls_ca_file)),
        shared_.limits.nntp);
    session->host = server.host;
    session->port = std::to_string(server.port);
    session->user_id = server.userid;
    session->password = server.password;
    session->read_buffers().set_byte_counter(&shared_.stats.bytes_counter());
    return session;
  };
  // The log is written from the worker only: the fetcher runs on it.
  auto log = [this](std::string_view line) { append(line); };
  auto made = std::make_unique<FillFetcher>(shared_.settings.fill_servers, factory, log);
  std::lock_guard lock(ahead_mutex_);
  fill_ = std::move(made);
}

std::pair<std::size_t, std::size_t> Run::yenc_part_tally() const {
  std::size_t good = 0;
  std::size_t failed = 0;
  const YencDecoder* yenc = decoder_.yencDecoder();
  if (yenc == nullptr) return {0, 0};
  for (const auto& file : yenc->files()) {
    for (const auto& part : file->parts) ++(part->failed ? failed : good);
  }
  return {good, failed};
}

bool Run::fill_article(const std::string& token, int part_number, bool join, int& rc) {
  open_fill_servers();
  if (!fill_ || !is_message_id(token)) return false;
  const ArticleRequest kind = part_number == 1 ? ArticleRequest::article : ArticleRequest::body;
  const bool keep = keep_damaged();
  const int message_level = shared_.settings.message_level;
  rc = 0;
  // Decodes a fill server's reply; true when it is taken (a yEnc part that fails its checks is
  // not, and the next server is asked).
  const auto accept = [&](TextLines& lines) {
    checkpoint();
    const bool yenc_before = decoder_.yencDecoder() != nullptr;
    const auto before = yenc_part_tally();
    rc = decoder_.decodeArticle(&lines, shared_.view.target_directory(), message_level, join, keep,
                                status_);
    say_status();
    if (rc != 0) return true;  // the output cannot be written: no server would help
    const auto after = yenc_part_tally();
    if (after.first > before.first) return true;
    // A yEnc file's part must come out whole; what cannot be checked (no yEnc) is taken.
    return !yenc_before && after.second == before.second;
  };
  int index = -1;
  // Asked for ahead when the chosen server said it lacked it.
  if (std::optional<TextLines> lines = fill_->take_prefetched(token, index)) {
    checkpoint();
    if (accept(*lines)) {
      fill_->count_article(static_cast<std::size_t>(index));
    } else {
      index = -1;
    }
  }
  fill_->flush_notices();
  if (index < 0) index = fill_->fetch(kind, token, accept);
  if (index < 0) return false;
  if (message_level > 1) {
    say(formatText("Article %s from fill server %s%s", token.c_str(),
                   printableName(fill_->server(static_cast<std::size_t>(index)).host).c_str(),
                   "\r\n"));
  }
  return true;
}

std::string Run::articles_per_server_text() const {
  if (!fill_) return {};
  std::string text =
      formatText("  Articles from %s: %llu", printableName(shared_.settings.news_server).c_str(),
                 static_cast<unsigned long long>(main_articles_));
  for (std::size_t i = 0; i < fill_->size(); ++i) {
    text += formatText(", from %s: %llu", printableName(fill_->server(i).host).c_str(),
                       static_cast<unsigned long long>(fill_->articles_from(i)));
  }
  return text;
}

void Run::say_articles_per_server() {
  if (fill_) say(articles_per_server_text().substr(2) + "\r\n");
}

}  // namespace qel
