/*
 * Finds links to invoice documents in mail text and in platform pages, and decides which hosts may
 * be followed. In detect_candidates a link is normalized, parsed into one canonical form, matched
 * to a platform by its host and kept if that platform's rule accepts it; the results are then
 * ordered by document format. discovered_links does similar work for a fetched page, but resolves
 * relative links against the page address and filters by trust. source_with_link runs the
 * detection over the stored mail bodies of an invoice's sources. Host checks and duplicate removal
 * compare bytes, so they depend on the form that parse_absolute_url produces.
 */
#include "core/invoice/remote_original/detect.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/invoice/remote_original.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/logging.h"
#include "core/text.h"

namespace pimo::invoice::remote_original {

namespace {

using extractor::regex_common::FixedPattern;
using extractor::regex_common::Groups;

// Group 1 is the quoted href and group 2 the inner HTML up to the nearest closing tag. Callers
// read both groups by number, so a new group must not shift them.
const FixedPattern& anchor_link() {
  static const FixedPattern p(R"re((?is)<a\b[^>]*href\s*=\s*["']([^"']+)["'][^>]*>(.*?)</a>)re", "valid anchor regex");
  return p;
}
// Stops at whitespace, quotes and angle brackets only, so punctuation that ends a sentence is
// still part of the match; detect_candidates cuts it off.
const FixedPattern& raw_https_url() {
  static const FixedPattern p(R"re((?i)https://[^\s"'<>]+)re", "valid raw HTTPS URL regex");
  return p;
}
const FixedPattern& html_tag() {
  static const FixedPattern p(R"re((?is)<[^>]+>)re", "valid tag regex");
  return p;
}

// Words for "invoice", "download", "view" and "check receipt". Found near a link, they let some
// platforms accept an address that says nothing about invoices itself.
constexpr std::array<std::string_view, 4> kSignalWords = {"发票", "下载", "查看", "查收"};

bool has_signal(std::string_view context) {
  return std::ranges::any_of(kSignalWords, [&](std::string_view w) { return context.find(w) != std::string_view::npos; });
}

// Works from left to right and does not scan inserted text again. `from` must not be empty, since
// the search position would then never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const auto hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Every tag replaced by one space.
std::string without_tags(std::string_view html) {
  std::string out;
  Groups g;
  std::size_t pos = 0;
  while (extractor::regex_common::find(html_tag().get(), html, pos, g)) {
    const auto start = static_cast<std::size_t>(g[0].data() - html.data());
    out.append(html.substr(pos, start - pos));
    out.push_back(' ');
    pos = start + g[0].size();
    if (g[0].empty()) break;
  }
  out.append(html.substr(std::min(pos, html.size())));
  return out;
}

// Both names must already be in lower case. The dot check keeps the match on a label boundary: for
// the domain "foo.test", "a.foo.test" passes and "afoo.test" does not.
bool host_in(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string host_of(const UrlView& url) { return text::ascii_lower(url.encoded_host()); }

std::string_view first_label(std::string_view host) { return host.substr(0, host.find('.')); }

// The decoded value of every query pair whose decoded name satisfies `name_ok`.
template <class Pred>
bool any_param(const UrlView& url, Pred pred) {
  if (!url.has_query()) return false;
  // A pair without "=" reaches `pred` with an empty value, so "?xml" and "?xml=" look the same to
  // it.
  for (const auto& pair : query_pairs(url.encoded_query()))
    if (pred(pair.name, pair.value.value_or(std::string()))) return true;
  return false;
}

}  // namespace

namespace {

// The link as a browser sends it: every byte RFC 3986 allows nowhere in a
// URI (controls, space, bytes past ASCII and " < > \ ^ ` { | }) is
// percent-encoded; "%" and every allowed byte stay as they are.
std::string browser_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte past ASCII would be negative and give a bad index into kHex. As
    // unsigned, the byte 0xE5 splits into 14 and 5 and is written "%E5".
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

spdlog::logger& links_log() { return logging::logger(kLinksLogTarget); }

// Why a link found in a message or page is not followed: the parser's
// reason, logged with the link (bounded, quoted).
void log_unparsed_link(std::string_view link) {
  // Parses the link a second time only to learn the reason. "no host" stands for a link that the
  // parser accepts but the caller still turned down.
  const std::string encoded = browser_encoded(link);
  auto parsed = boost::urls::parse_uri(encoded);
  const std::string reason = parsed ? std::string("no host") : parsed.error().message();
  links_log().info("invoice link skipped link={} reason={}",
                   text::debug_quoted(text::bounded_provider_text(link, 512)), reason);
}

}  // namespace

// Undoes HTML and JSON escaping before the link is parsed: "\/a?x=1&amp;y=2 " becomes
// "/a?x=1&y=2". Left alone, "&amp;" would make the second parameter's name "amp;y".
std::string normalize_link(std::string_view text) {
  const std::string step = replace_all(replace_all(text, "&amp;", "&"), "\\/", "/");
  return std::string(text::trim_unicode(step));
}

// Gives equal links equal text: scheme and host in lower case, no default port, and "/" for an
// empty path. Duplicate removal and the host comparisons rely on this. Relative text or a missing
// host gives none; schemes other than https pass here and are refused by is_plain_https.
std::optional<Url> parse_absolute_url(std::string_view raw) {
  const std::string text = browser_encoded(raw);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  // The parse result only views the local `text`, so the edits and the return value need a copy of
  // their own.
  Url url(*parsed);
  url.set_scheme(text::ascii_lower(url.scheme()));
  if (url.host_type() == boost::urls::host_type::name) {
    url.set_encoded_host(text::ascii_lower(url.encoded_host()));
  } else if (url.host_type() == boost::urls::host_type::ipv6) {
    url.set_encoded_host(text::ascii_lower(url.encoded_host()));
  }
  // A port is dropped only with its own scheme: 443 on http stays, because it names a different
  // server port than the default.
  if (url.has_port() && ((url.scheme() == "https" && url.port() == "443") || (url.scheme() == "http" && url.port() == "80")))
    url.remove_port();
  if (url.encoded_path().empty()) {
    // Rebuilds the link with a path of "/", so that a host followed directly by "?a=1" and the
    // same host followed by "/?a=1" come out identical. Query and fragment are copied still
    // encoded, which keeps their escapes unchanged.
    std::string text = std::string(url.scheme()) + "://" + std::string(url.encoded_authority()) + "/";
    if (url.has_query()) text += "?" + std::string(url.encoded_query());
    if (url.has_fragment()) text += "#" + std::string(url.encoded_fragment());
    auto reparsed = boost::urls::parse_uri(text);
    if (!reparsed) return std::nullopt;
    return Url(*reparsed);
  }
  return url;
}

namespace {

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // Moves one segment at a time from `in` to `out`. "/a/b/../c" first builds "/a/b"; then "/../c"
  // shrinks to "/c" while "/b" is cut from the output, which gives "/a/c". Every turn shortens
  // `in`, so the loop ends.
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment with its slash. With nothing left to drop the output stays empty,
      // so "/../x" becomes "/x" and cannot climb above the root.
      const auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts after a leading slash, so a segment carries the slash in front of it:
      // "/a/b" yields "/a" first, then "/b".
      const auto next = in.find('/', in.front() == '/' ? 1 : 0);
      const auto segment = in.substr(0, next);
      out += segment;
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

}  // namespace

// Builds the target from the parts of `ref`, filling gaps from `base`. For a base path "/a/b?q",
// "c" gives "/a/c", "?x" gives "/a/b?x" and "#f" gives "/a/b?q#f"; "//h/p" takes only the scheme
// from the base. The base's own fragment is never carried over. The result is plain text that the
// caller must parse again.
std::string resolve_reference(const UrlView& base, const UrlView& ref) {
  // RFC 3986 5.2.2, written out: Boost.URL 1.81's resolve reads past its
  // buffer on some references ("../x?#a/f.zip").
  std::string authority, path;
  // Kept optional to tell a missing query from an empty one: a reference of "?" clears the base
  // query, while an empty reference inherits it.
  std::optional<std::string> query;
  if (ref.has_authority()) {
    authority = std::string(ref.encoded_authority());
    path = remove_dot_segments(ref.encoded_path());
    if (ref.has_query()) query = std::string(ref.encoded_query());
  } else {
    authority = std::string(base.encoded_authority());
    const std::string_view ref_path = ref.encoded_path();
    if (ref_path.empty()) {
      path = std::string(base.encoded_path());
      if (ref.has_query()) query = std::string(ref.encoded_query());
      else if (base.has_query()) query = std::string(base.encoded_query());
    } else {
      if (ref_path.front() == '/') {
        path = remove_dot_segments(ref_path);
      } else {
        const std::string_view base_path = base.encoded_path();
        std::string merged;
        if (base.has_authority() && base_path.empty()) {
          merged = "/" + std::string(ref_path);
        } else {
          // Keeps the base path up to and including its last slash, so the reference replaces only
          // the last segment.
          const auto slash = base_path.rfind('/');
          merged = std::string(slash == std::string_view::npos ? std::string_view() : base_path.substr(0, slash + 1)) +
                   std::string(ref_path);
        }
        path = remove_dot_segments(merged);
      }
      if (ref.has_query()) query = std::string(ref.encoded_query());
    }
  }
  std::string out = std::string(base.scheme()) + ":";
  if (base.has_authority() || ref.has_authority()) out += "//" + authority;
  out += path;
  if (query) out += "?" + *query;
  if (ref.has_fragment()) out += "#" + std::string(ref.encoded_fragment());
  return out;
}

// Tries the text as a full link first and as a relative reference second. The resolved text goes
// through parse_absolute_url too, so both routes return the same canonical form.
std::optional<Url> parse_url_against(std::string_view text, const UrlView& base) {
  if (auto absolute = parse_absolute_url(text)) return absolute;
  const std::string encoded = browser_encoded(text);
  auto ref = boost::urls::parse_relative_ref(encoded);
  if (!ref) return std::nullopt;
  return parse_absolute_url(resolve_reference(base, *ref));
}

bool is_plain_https(const UrlView& url) {
  if (url.scheme() != "https") return false;
  // Text before an "@" can make a link look as if it led to another host, so links with a user
  // name or password are refused.
  if (!url.encoded_user().empty() || url.has_password()) return false;
  if (url.has_port() && url.port() != "443") return false;
  return true;
}

std::optional<std::string_view> platform_for_url(const UrlView& url) {
  if (!is_plain_https(url) || url.encoded_host().empty()) return std::nullopt;
  const std::string host = host_of(url);
  const PlatformHosts& h = platform_hosts();
  if (host_in(host, h.nuonuo)) return kNuonuo;
  if (host == h.fapiaotong || host == "www." + h.fapiaotong) return kFapiaotong;
  if (host_in(host, h.baiwang)) return kBaiwang;
  if (host_in(host, h.piaotong)) return kPiaotong;
  if (host_in(host, h.piaodiandian)) return kPiaodiandian;
  if (host_in(host, h.keruyun)) return kKeruyun;
  return std::nullopt;
}

// Used for redirects and for links found in pages. For a platform other than kFapiaotong, the host
// of any known platform will do, not just its own, as will the exact storage host.
bool trusted_download_for(std::string_view platform, const UrlView& url) {
  const auto p = platform_for_url(url);
  if (!p && !(is_plain_https(url) && host_of(url) == platform_hosts().nuonuo_storage)) return false;
  // A Fapiaotong link leads only to Fapiaotong hosts, not even to the storage host.
  if (platform == kFapiaotong) return p == kFapiaotong;
  return true;
}

// The path is compared without regard to case, the parameter name exactly. The value must not be
// empty: "?request=" on a matching path is refused.
bool is_fapiaotong_document_url(const UrlView& url) {
  const std::string path = text::ascii_lower(url.encoded_path());
  auto named_not_empty = [&](std::string_view wanted) {
    return any_param(url, [&](const std::string& k, const std::string& v) { return k == wanted && !v.empty(); });
  };
  if (path == "/download/downloadcontroller/download") return named_not_empty("xml");
  if (path == "/dzfp-web/pdf/download" || path == "/download/ofd/download" || path == "/download/xml/download")
    return named_not_empty("request");
  return false;
}

// Ranks a link by document format, lower being better: 0 for pdf, 1 for ofd, 2 for xml or zip, 3
// when no format shows. Formats are tried in that order and each is looked for in all three places
// before the next one, so a path ending in ".xml" with "format=pdf" in the query ranks 0. The two
// arrays must stay in step.
int document_priority(const UrlView& url) {
  static constexpr std::array<std::string_view, 4> kExtensions = {"pdf", "ofd", "xml", "zip"};
  static constexpr std::array<int, 4> kPriority = {0, 1, 2, 2};
  const std::string path = text::ascii_lower(url.encoded_path());
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    const std::string_view ext = kExtensions[i];
    bool hit = path.size() > ext.size() && path.ends_with(ext) && path[path.size() - ext.size() - 1] == '.';
    if (!hit) {
      // Catches a format that is a whole path segment: "/download/ofd/download" ranks 1 although
      // it has no extension.
      for (auto segment : url.encoded_segments()) {
        if (text::ascii_lower(std::string_view(segment.data(), segment.size())) == ext) {
          hit = true;
          break;
        }
      }
    }
    if (!hit) {
      hit = any_param(url, [&](const std::string& k, const std::string& v) {
        return (text::ascii_iequals(k, "filetype") || text::ascii_iequals(k, "format")) && text::ascii_iequals(v, ext);
      });
    }
    if (hit) return kPriority[i];
  }
  return 3;
}

// A known host alone is not enough; each platform also asks for a sign that the link concerns an
// invoice. `context` is the text around the link, and kPiaodiandian and kFapiaotong ignore it and
// judge the address alone.
std::optional<RemoteCandidate> candidate_from_url(const Url& url, std::string_view context) {
  const auto platform = platform_for_url(url);
  if (!platform) return std::nullopt;
  const std::string lowered = text::ascii_lower(url.buffer());
  const bool signal = has_signal(context);
  // Searches the whole link in lower case, host and query included, so needles must be in lower
  // case. The `path` checks below use the original spelling and do depend on case.
  auto contains = [&](std::string_view needle) { return lowered.find(needle) != std::string::npos; };
  const std::string host = host_of(url);
  const std::string_view path = url.encoded_path();
  const PlatformHosts& h = platform_hosts();
  bool accepted = false;
  if (*platform == kNuonuo) {
    // The added dot makes the first label match as a whole: a configured host "abc.foo.test" gives
    // "abc.", which "abcd.foo.test" does not start with.
    const std::string prefix = std::string(first_label(h.nuonuo_einvoice)) + ".";
    accepted = signal || contains("invoice") || contains("download") || host.starts_with(prefix);
  } else if (*platform == kBaiwang) {
    accepted = signal || contains("invoice") || contains("download") || contains("token");
  } else if (*platform == kPiaodiandian) {
    accepted = contains("/invoice/") && (contains(".pdf") || contains(".ofd") || contains(".xml") || contains(".zip"));
  } else if (*platform == kKeruyun) {
    accepted = signal || host == h.keruyun_invoice || path.starts_with("/s/") || contains("invoice") || contains("download");
  } else if (*platform == kFapiaotong) {
    accepted = is_fapiaotong_document_url(url);
  } else if (*platform == kPiaotong) {
    accepted = signal || path.starts_with("/tp/s/v/") ||
               std::string_view(url.encoded_query()).find("/invoiceStatus/") != std::string_view::npos ||
               contains("invoice") || contains("lsh=");
  }
  if (!accepted) return std::nullopt;
  return RemoteCandidate{url, host, *platform};
}

namespace {

// The sort is stable, so links of equal rank keep the order in which they were found.
template <class T, class Key>
void sort_by_priority(std::vector<T>& items, Key url_of) {
  std::ranges::stable_sort(items, {}, [&](const T& item) { return document_priority(url_of(item)); });
}

void add_candidate(std::vector<RemoteCandidate>& out, std::unordered_set<std::string>& seen,
                   std::optional<RemoteCandidate> candidate) {
  // A refused link leaves no mark in `seen`. One turned down for its anchor label can therefore
  // still be accepted by the second pass, which judges it with the whole text as context.
  if (!candidate) return;
  if (!seen.insert(std::string(candidate->url.buffer())).second) return;
  out.push_back(std::move(*candidate));
}

}  // namespace

// Searches twice: first anchors, each judged by its own label, then bare https links, judged by
// the whole text. The second pass also meets addresses inside href attributes, and the shared
// `seen` keeps those already accepted from appearing twice.
std::vector<RemoteCandidate> detect_candidates(std::string_view text) {
  std::vector<RemoteCandidate> out;
  std::unordered_set<std::string> seen;
  Groups g;
  for (std::size_t pos = 0; extractor::regex_common::find(anchor_link().get(), text, pos, g);) {
    // The groups view the searched text, so the pointer difference is the offset of the match.
    // Advancing by at least one byte keeps an empty match from repeating forever.
    pos = static_cast<std::size_t>(g[0].data() - text.data()) + std::max<std::size_t>(g[0].size(), 1);
    const std::string link = normalize_link(std::string_view(g[1].data(), g[1].size()));
    const std::string context = without_tags(std::string_view(g[2].data(), g[2].size()));
    if (auto url = parse_absolute_url(link)) {
      // Only links that start with "http" are logged, which keeps mail addresses and in-page
      // anchors out of the log.
      add_candidate(out, seen, candidate_from_url(*url, context));
    } else if (text::ascii_lower(link).starts_with("http")) {
      log_unparsed_link(link);
    }
    if (pos > text.size()) break;
  }
  // Must happen before the search, since the pattern would not match "https:\/\/". `unescaped` has
  // to outlive the loop because the groups point into it.
  const std::string unescaped = replace_all(text, "\\/", "/");
  const std::string_view copy = unescaped;
  for (std::size_t pos = 0; extractor::regex_common::find(raw_https_url().get(), copy, pos, g);) {
    pos = static_cast<std::size_t>(g[0].data() - copy.data()) + std::max<std::size_t>(g[0].size(), 1);
    // Punctuation after a bare link belongs to the sentence: "a.pdf)." loses the dot, then the
    // bracket, and ends as "a.pdf".
    std::string_view raw(g[0].data(), g[0].size());
    while (!raw.empty() && std::string_view(".,;)]}").find(raw.back()) != std::string_view::npos) raw.remove_suffix(1);
    if (auto url = parse_absolute_url(normalize_link(raw))) add_candidate(out, seen, candidate_from_url(*url, text));
    if (pos > copy.size()) break;
  }
  sort_by_priority(out, [](const RemoteCandidate& c) -> const Url& { return c.url; });
  return out;
}

// The front element has the best format rank; among equals, a link from an anchor comes before a
// bare one.
std::optional<RemoteCandidate> detect_candidate(std::string_view text) {
  auto all = detect_candidates(text);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

// A link is kept if its text, format rank or label suggests a document and its host is trusted for
// the page's platform. Unlike detect_candidates it does not ask candidate_from_url, and it reads
// anchors only, so bare addresses in the page are not picked up.
std::vector<Url> discovered_links(std::string_view page_html, const UrlView& page_url) {
  std::vector<Url> out;
  std::unordered_set<std::string> seen;
  const std::string_view page_platform = platform_for_url(page_url).value_or(std::string_view());
  Groups g;
  for (std::size_t pos = 0; extractor::regex_common::find(anchor_link().get(), page_html, pos, g);) {
    pos = static_cast<std::size_t>(g[0].data() - page_html.data()) + std::max<std::size_t>(g[0].size(), 1);
    const std::string label = text::ascii_lower(without_tags(std::string_view(g[2].data(), g[2].size())));
    const std::string link = normalize_link(std::string_view(g[1].data(), g[1].size()));
    const std::string lowered = text::ascii_lower(link);
    auto url = parse_url_against(link, page_url);
    if (!url) {
      log_unparsed_link(link);
      continue;
    }
    auto has = [](std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; };
    const bool document_like =
        has(lowered, ".pdf") || has(lowered, ".ofd") || has(lowered, ".xml") || has(lowered, ".zip") ||
        document_priority(*url) < 3 || (platform_for_url(*url) == kFapiaotong && is_fapiaotong_document_url(*url)) ||
        has(label, "pdf") || has(label, "ofd") || has(label, "xml") || has(label, "zip") || has(label, "下载") ||
        has(label, "发票");
    if (!document_like || !trusted_download_for(page_platform, *url)) continue;
    if (!seen.insert(std::string(url->buffer())).second) continue;
    out.push_back(std::move(*url));
    if (pos > page_html.size()) break;
  }
  sort_by_priority(out, [](const Url& u) -> const Url& { return u; });
  return out;
}

namespace {

// The snake-case key is read only when the camel-case key is absent. A camel-case key that holds
// something other than a string gives none, without a second try.
std::optional<std::string> id_field(const nlohmann::json& ref, const char* camel, const char* snake) {
  auto it = ref.find(camel);
  if (it == ref.end()) it = ref.find(snake);
  if (it == ref.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Tries the mail named by `source_ref` first, then the recorded sources from the oldest on, and
// returns the first that yields a candidate, even if a later mail has a better format. An error
// means the database failed; success without a value means no link was found.
std::expected<std::optional<SourceLink>, std::string> source_with_link(db::Connection& conn,
                                                                       std::string_view invoice_id,
                                                                       const std::optional<std::string>& source_ref) {
  std::vector<EmailSource> sources;
  auto add = [&](EmailSource s) {
    if (std::ranges::find(sources, s) == sources.end()) sources.push_back(std::move(s));
  };
  if (source_ref) {
    // Exceptions are turned off, so malformed JSON yields a value that is not an object and the
    // search goes on with the recorded sources.
    auto ref = nlohmann::json::parse(*source_ref, nullptr, false);
    if (ref.is_object()) {
      auto kind = ref.find("kind");
      if (kind != ref.end() && kind->is_string()) {
        const auto& k = kind->get_ref<const std::string&>();
        if (k == "email_attachment" || k == "email.attachment" || k == "email_body" || k == "email.body") {
          auto account = id_field(ref, "accountId", "account_id");
          auto message = id_field(ref, "messageId", "message_id");
          if (account && message) add({*account, *message});
        }
      }
    }
  }
  {
    auto stmt = conn.prepare(
        "SELECT account_id, provider_message_key FROM invoice_sources WHERE invoice_id = ?1 "
        "ORDER BY first_seen_at_ms, source_id LIMIT 16");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, invoice_id);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().text());
      if (!*row) break;
      add({stmt->text_at(0), stmt->text_at(1)});
    }
  }
  // The casts to BLOB make length count bytes instead of characters. coalesce is needed because a
  // NULL body would make the whole sum NULL and drop the row.
  auto bodies = conn.prepare(
      "SELECT body_html, body_text FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 "
      "AND length(CAST(coalesce(body_html, '') AS BLOB)) + length(CAST(coalesce(body_text, '') AS BLOB)) <= ?3 "
      "LIMIT 1");
  if (!bodies) return std::unexpected(bodies.error().text());
  for (const auto& source : sources) {
    // One prepared statement serves all sources, so it is reset before new values are bound.
    bodies->reset();
    bodies->bind(1, source.account_id).bind(2, source.message_id).bind(3, kLinkBodyLimit);
    auto row = bodies->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) continue;
    std::string joined;
    for (int col = 0; col < 2; ++col) {
      auto body = bodies->optional_text_at(col);
      if (!body || text::trim_unicode(*body).empty()) continue;
      // The line break keeps an address at the end of the HTML from running into the first word of
      // the plain text.
      if (!joined.empty()) joined.push_back('\n');
      joined += *body;
    }
    if (joined.empty()) continue;
    if (auto candidate = detect_candidate(joined)) return SourceLink{source, std::move(*candidate)};
  }
  return std::nullopt;
}

// A database error and a missing link both come back as none, so a caller that must tell them
// apart needs source_with_link.
std::optional<nlohmann::json> candidate_metadata(db::Connection& conn, std::string_view invoice_id,
                                                 const std::optional<std::string>& source_ref) {
  auto found = source_with_link(conn, invoice_id, source_ref);
  if (!found || !*found) return std::nullopt;
  return nlohmann::json{{"host", (*found)->candidate.host}, {"provider", (*found)->candidate.provider}};
}

}  // namespace pimo::invoice::remote_original
