/*
 * Edits an XMP packet as text, so that bytes outside a change stay as they were. Expat checks the
 * XML and reports where the tags lie; Parse turns that into a table of elements with offsets into
 * text_. The editing methods look properties up in the table, collect replacements as spans and
 * hand them to Apply, which rewrites the text and parses it anew, because each change makes the
 * old offsets wrong. A packet that cannot be parsed leaves editable_ false and the table empty,
 * and the edits then decline.
 */
#include "photo/xmp_packet.h"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace lustrado::photo {
namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where expat may start and stop: from the first '<' to the last '>', so that
// the NULs or junk some writers leave around a packet are not its content.
bool Bounds(const std::string& text, size_t& from, size_t& to) {
  // The end is exclusive: one NUL, then "<a/>", then more NULs gives from 1 and to 5.
  from = text.find('<');
  to = text.rfind('>');
  if (from == std::string::npos || to == std::string::npos || to < from) return false;
  ++to;
  return true;
}

// Offsets count from the start of the whole text. An end event of length 0 belongs to an empty
// element such as <a/>.
struct Event {
  bool start;
  size_t at, length;
};

// Runs expat over the packet; the start and end tags in order, with where
// they lie. Expat checks the XML; the tags' insides are read here.
bool Scan(const std::string& text, std::vector<Event>* events) {
  size_t from = 0, to = 0;
  // XML_Parse takes its length as an int, so a longer packet is refused rather than cut.
  if (!Bounds(text, from, to) || to - from > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return false;
  struct State {
    XML_Parser parser;
    std::vector<Event>* events;
    size_t offset;
  } state{parser, events, from};
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char*, const XML_Char**) {
        auto* s = static_cast<State*>(data);
        // A null list turns the scan into a mere check of the XML. Expat counts from the first
        // byte it was given, hence the added offset.
        if (s->events)
          s->events->push_back({true, s->offset + static_cast<size_t>(XML_GetCurrentByteIndex(s->parser)),
                                static_cast<size_t>(XML_GetCurrentByteCount(s->parser))});
      },
      [](void* data, const XML_Char*) {
        auto* s = static_cast<State*>(data);
        if (s->events)
          s->events->push_back({false, s->offset + static_cast<size_t>(XML_GetCurrentByteIndex(s->parser)),
                                static_cast<size_t>(XML_GetCurrentByteCount(s->parser))});
      });
  // The final 1 marks the end of the input, so an element left open is an error. Events gathered
  // before an error stay in the list; callers must drop them on false.
  const bool ok = XML_Parse(parser, text.data() + from, static_cast<int>(to - from), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// Resolves references in a single pass and does not look at its own output again: "&amp;lt;"
// becomes "&lt;", not "<". An '&' without a later ';' and unknown names are kept as they stand.
std::string Decode(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const size_t semi = raw.find(';', i);
    if (semi == std::string::npos) {
      out += raw[i];
      continue;
    }
    const std::string name = raw.substr(i + 1, semi - i - 1);
    static const std::map<std::string, char> kNamed = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    if (auto it = kNamed.find(name); it != kNamed.end()) {
      out += it->second;
    } else if (name.size() > 1 && name[0] == '#') {
      // The digits start after "#x" or "#", and the code point is written as UTF-8: "&#xE9;" gives
      // the two bytes C3 A9.
      const unsigned long cp = name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16) : std::strtoul(name.c_str() + 1, nullptr, 10);
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    } else {
      out += raw.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

// Only the quote mark in use is escaped. Element content passes 0, which leaves both kinds of
// quote alone.
std::string Escape(const std::string& value, char quote) {
  std::string out;
  for (char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == quote) out += quote == '"' ? "&quot;" : "&apos;";
    else out += c;
  }
  return out;
}

// Together with LocalOf this splits a qualified name: "dc:title" gives "dc" and "title", while
// "title" gives an empty prefix and itself.
std::string PrefixOf(const std::string& name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

std::string LocalOf(const std::string& name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

constexpr const char* kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kPacketId = "W5M0MpCehiHzreSzNTczkc9d";

}  // namespace

bool XmpWellFormed(const std::string& packet) { return Scan(packet, nullptr); }

std::string EmptyXmpPacket() {
  std::string padding;
  // Twenty lines of 100 bytes, 2000 in all: room that KeepSize can take back when edits lengthen
  // the packet.
  for (int line = 0; line < 20; ++line) padding += std::string(99, ' ') + "\n";
  return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"") + kPacketId +
         "\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"" + xmpns::kRdf +
         "\">\n </rdf:RDF>\n</x:xmpmeta>\n" + padding + "<?xpacket end=\"w\"?>";
}

std::string XmpPacketNamingExtension(const std::string& guid) {
  // Going through the editor gets the GUID escaped and its namespace declared.
  XmpEditor editor(EmptyXmpPacket());
  editor.Add({{xmpns::kNote, "xmpNote", "HasExtendedXMP", guid}});
  return editor.Text();
}

std::string XmpWithoutWrapper(const std::string& packet) {
  size_t begin = 0, end = packet.size();
  if (packet.compare(0, 9, "<?xpacket") == 0 || packet.find("<?xpacket begin") != std::string::npos) {
    const size_t pi = packet.find("<?xpacket begin");
    const size_t close = pi == std::string::npos ? std::string::npos : packet.find("?>", pi);
    // Content starts just past the opening instruction's "?>"; without such an instruction it
    // starts at 0.
    if (close != std::string::npos) begin = close + 2;
  }
  const size_t trailer = packet.rfind("<?xpacket end");
  // A trailer found before the content's start is ignored. The trimming that follows may leave an
  // empty string when there was only padding.
  if (trailer != std::string::npos && trailer >= begin) end = trailer;
  while (begin < end && (Space(packet[begin]) || packet[begin] == '\0')) ++begin;
  while (end > begin && (Space(packet[end - 1]) || packet[end - 1] == '\0')) --end;
  return packet.substr(begin, end - begin);
}

XmpEditor::XmpEditor(std::string packet) : text_(std::move(packet)) { Parse(); }

// Rebuilds elements_ from text_ and must run after every change to the text. Elements appear in
// the order of their start tags, so a parent comes before its children, and they refer to each
// other by index because the vector moves them as it grows.
void XmpEditor::Parse() {
  elements_.clear();
  std::vector<Event> events;
  // Byte offsets are only the text's own in UTF-8.
  const bool utf16 = text_.size() >= 2 && ((text_[0] == '\xFE' && text_[1] == '\xFF') ||
                                           (text_[0] == '\xFF' && text_[1] == '\xFE'));
  size_t from = 0, to = 0;
  // The order matters: from and to are set only once Bounds has succeeded.
  editable_ = !utf16 && Bounds(text_, from, to) && std::memchr(text_.data() + from, 0, to - from) == nullptr &&
              Scan(text_, &events);
  if (!editable_) return;
  std::vector<int> open;
  // One scope for each open element above a base that knows only "xml", so that back() exists for
  // the root too.
  std::vector<std::map<std::string, std::string>> scopes{{{"xml", kXmlNs}}};
  for (const Event& e : events) {
    if (!e.start) {
      if (open.empty()) continue;
      Element& el = elements_[static_cast<size_t>(open.back())];
      // An empty element's end event has no length; its offsets were already set at the start tag
      // and must stay.
      if (e.length > 0) {
        el.endBegin = e.at;
        el.end = e.at + e.length;
      }
      open.pop_back();
      scopes.pop_back();
      continue;
    }
    Element el;
    el.begin = e.at;
    el.startEnd = e.at + e.length;
    el.parent = open.empty() ? -1 : open.back();
    if (el.parent >= 0) elements_[static_cast<size_t>(el.parent)].children = true;
    // The tag is well-formed: a name, then name="value" pairs.
    size_t i = e.at + 1;
    while (i < el.startEnd && !Space(text_[i]) && text_[i] != '>' && text_[i] != '/') ++i;
    el.name = text_.substr(e.at + 1, i - e.at - 1);
    el.nameEnd = i;
    struct Raw {
      std::string name;
      size_t begin, valueBegin, valueEnd;
    };
    std::vector<Raw> raws;
    for (;;) {
      // Remembers where the white space before the attribute begins, so that Remove takes the gap
      // away with it.
      const size_t before = i;
      while (i < el.startEnd && Space(text_[i])) ++i;
      if (i >= el.startEnd || text_[i] == '>' || text_[i] == '/') break;
      const size_t nameBegin = i;
      while (i < el.startEnd && text_[i] != '=' && !Space(text_[i])) ++i;
      const std::string name = text_.substr(nameBegin, i - nameBegin);
      while (i < el.startEnd && text_[i] != '"' && text_[i] != '\'') ++i;
      if (i >= el.startEnd) break;
      const char quote = text_[i];
      const size_t valueBegin = ++i;
      while (i < el.startEnd && text_[i] != quote) ++i;
      // For ' a="bc"' at offset 10, begin is 10, valueBegin 14 and valueEnd 16, the closing quote.
      raws.push_back({name, before, valueBegin, i});
      ++i;
    }
    // A '/' right before the '>' can only mean an empty element, since one inside a value is
    // followed by its quote. The other methods recognise such an element by end == startEnd.
    const bool empty = el.startEnd >= 2 && text_[el.startEnd - 2] == '/';
    if (empty) el.endBegin = el.end = el.startEnd;
    std::map<std::string, std::string> scope = scopes.back();
    // Declarations get a pass of their own, because an attribute may use a prefix that is declared
    // later in the same tag.
    for (const Raw& r : raws) {
      if (r.name == "xmlns" || r.name.rfind("xmlns:", 0) == 0) {
        // "xmlns:dc" gives "dc"; plain "xmlns" gives the empty prefix, the default namespace.
        const std::string prefix = r.name.size() > 5 ? r.name.substr(6) : std::string();
        const std::string ns = Decode(text_.substr(r.valueBegin, r.valueEnd - r.valueBegin));
        scope[prefix] = ns;
        el.declared.emplace_back(prefix, ns);
      }
    }
    auto resolve = [&scope](const std::string& prefix) {
      auto it = scope.find(prefix);
      return it == scope.end() ? std::string() : it->second;
    };
    el.ns = resolve(PrefixOf(el.name));
    el.local = LocalOf(el.name);
    for (const Raw& r : raws) {
      if (r.name == "xmlns" || r.name.rfind("xmlns:", 0) == 0) continue;
      // Attributes without a prefix are in no namespace.
      const std::string prefix = PrefixOf(r.name);
      el.attributes.push_back({prefix.empty() ? std::string() : resolve(prefix), LocalOf(r.name), r.begin,
                               r.valueBegin, r.valueEnd});
    }
    elements_.push_back(std::move(el));
    // An empty element's end comes at once, with no tag of its own.
    open.push_back(static_cast<int>(elements_.size() - 1));
    scopes.push_back(std::move(scope));
  }
}

// Accepts only a Description directly inside an RDF element, which keeps those nested in property
// values out of the edits. An index of -1 is allowed, so callers can pass an element's parent
// unchecked.
bool XmpEditor::TopDescription(int index) const {
  if (index < 0) return false;
  const Element& e = elements_[static_cast<size_t>(index)];
  if (e.ns != xmpns::kRdf || e.local != "Description" || e.parent < 0) return false;
  const Element& p = elements_[static_cast<size_t>(e.parent)];
  return p.ns == xmpns::kRdf && p.local == "RDF";
}

// Also -1 for a packet that is not editable, as its table is empty; Add and Merge rely on this to
// refuse it.
int XmpEditor::FirstRdf() const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].ns == xmpns::kRdf && elements_[i].local == "RDF") return static_cast<int>(i);
  return -1;
}

void XmpEditor::Apply(std::vector<Span> spans) {
  // Working from the back keeps the offsets of the remaining spans valid: replacing 40 to 45 first
  // does not move 10 to 12. The spans must not overlap.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin > b.begin; });
  for (const Span& s : spans) text_.replace(s.begin, s.end - s.begin, s.with);
  // Element references and indices taken before this call are no longer valid after it.
  Parse();
}

// Collects both spellings, attribute and simple element, in document order with duplicates kept.
// Elements with children, markup in their content or any attribute at all, even xml:lang, are left
// out.
std::vector<std::string> XmpEditor::Values(const char* ns, const char* name) const {
  std::vector<std::string> values;
  if (!editable_) return values;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& e = elements_[i];
    if (TopDescription(static_cast<int>(i))) {
      for (const Attribute& a : e.attributes)
        if (a.ns == ns && a.local == name) values.push_back(Decode(text_.substr(a.valueBegin, a.valueEnd - a.valueBegin)));
    } else if (TopDescription(e.parent) && e.ns == ns && e.local == name && !e.children &&
               text_.find('<', e.startEnd) >= e.endBegin && e.attributes.empty()) {
      values.push_back(Decode(text_.substr(e.startEnd, e.endBegin - e.startEnd)));
    }
  }
  return values;
}

// Changes every occurrence, in either spelling. If one of them is not simple text the outcome is
// stale, although the others are still updated. A value that already matches counts as set and
// leaves the text alone.
XmpEditor::Outcome XmpEditor::Set(const char* ns, const char* name, const std::string& value) {
  if (!editable_) return Outcome::stale;
  std::vector<Span> spans;
  bool found = false, stale = false;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& e = elements_[i];
    if (TopDescription(static_cast<int>(i))) {
      for (const Attribute& a : e.attributes) {
        if (a.ns != ns || a.local != name) continue;
        found = true;
        // The character before the value is its quote mark, the one that must be escaped inside
        // it.
        const char quote = text_[a.valueBegin - 1];
        if (Decode(text_.substr(a.valueBegin, a.valueEnd - a.valueBegin)) != value)
          spans.push_back({a.valueBegin, a.valueEnd, Escape(value, quote)});
      }
    } else if (TopDescription(e.parent) && e.ns == ns && e.local == name) {
      found = true;
      // Qualifiers, a resource or a structure: no simple text to replace.
      bool qualified = false;
      // Attributes such as xml:lang do not hinder a replacement; one from any other namespace, or
      // from none, does.
      for (const Attribute& a : e.attributes) qualified = qualified || a.ns != kXmlNs;
      // With no child elements, a '<' before the end tag still means a comment, a CDATA section or
      // an instruction.
      if (e.children || qualified || text_.find('<', e.startEnd) < e.endBegin) {
        stale = true;
        continue;
      }
      if (e.end == e.startEnd) {  // <ns:name/>
        // Drops the "/>" and opens the element up: <a:b/> with the value v becomes <a:b>v</a:b>,
        // its attributes kept.
        spans.push_back({e.begin, e.end, text_.substr(e.begin, e.startEnd - 2 - e.begin) + ">" + Escape(value, 0) +
                                             "</" + e.name + ">"});
      } else if (Decode(text_.substr(e.startEnd, e.endBegin - e.startEnd)) != value) {
        spans.push_back({e.startEnd, e.endBegin, Escape(value, 0)});
      }
    }
  }
  // Applied only after the loop, which still reads the old offsets.
  if (!spans.empty()) Apply(std::move(spans));
  return stale ? Outcome::stale : found ? Outcome::set : Outcome::absent;
}

// Puts the properties as attributes on a new Description at the end of the first RDF element. It
// does not look for existing ones of the same name, so a caller wanting a single value must first
// have Set report absent or call Remove.
bool XmpEditor::Add(const std::vector<Property>& properties) {
  const int rdf = FirstRdf();
  if (rdf < 0 || properties.empty()) return false;
  const Element& r = elements_[static_cast<size_t>(rdf)];
  std::string rdfPrefix = PrefixOf(r.name);
  std::string declarations;
  // RDF is the default namespace here, but rdf:about is an attribute and needs a prefix to be in
  // any namespace, so one is declared on the new element.
  if (rdfPrefix.empty()) {
    rdfPrefix = "rdf";
    declarations += std::string(" xmlns:rdf=\"") + xmpns::kRdf + "\"";
  }
  // The same subject as the descriptions already there.
  std::string about;
  for (size_t i = 0; i < elements_.size() && about.empty(); ++i)
    if (TopDescription(static_cast<int>(i)))
      for (const Attribute& a : elements_[i].attributes)
        if (a.ns == xmpns::kRdf && a.local == "about") about = Decode(text_.substr(a.valueBegin, a.valueEnd - a.valueBegin));
  std::map<std::string, std::string> prefixes;
  std::string values;
  for (const Property& p : properties) {
    // Each prefix is declared once, as a repeated declaration would make the tag malformed.
    // Properties that share a prefix must therefore share its namespace: the first one counts.
    if (prefixes.emplace(p.prefix, p.ns).second)
      declarations += std::string(" xmlns:") + p.prefix + "=\"" + Escape(p.ns, '"') + "\"";
    values += std::string(" ") + p.prefix + ":" + p.name + "=\"" + Escape(p.value, '"') + "\"";
  }
  const std::string description = "<" + rdfPrefix + ":Description " + rdfPrefix + ":about=\"" + Escape(about, '"') +
                                  "\"" + declarations + values + "/>";
  if (r.end == r.startEnd)  // <rdf:RDF/>
    Apply({{r.startEnd - 2, r.startEnd, ">" + description + "</" + r.name + ">"}});
  else
    Apply({{r.endBegin, r.endBegin, " " + description + "\n "}});
  return true;
}

// Deletes every occurrence, whatever an element contains.
void XmpEditor::Remove(const char* ns, const char* name) {
  if (!editable_) return;
  std::vector<Span> spans;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& e = elements_[i];
    if (TopDescription(static_cast<int>(i))) {
      // The span runs from the white space before the name through the closing quote.
      for (const Attribute& a : e.attributes)
        if (a.ns == ns && a.local == name) spans.push_back({a.begin, a.valueEnd + 1, ""});
    } else if (TopDescription(e.parent) && e.ns == ns && e.local == name) {
      // Takes the white space before the element too, so that no blank line remains. It stops at
      // the preceding tag or text, so the spans of removed neighbours do not overlap.
      size_t begin = e.begin;
      while (begin > 0 && Space(text_[begin - 1])) --begin;
      spans.push_back({begin, e.end, ""});
    }
  }
  if (!spans.empty()) Apply(std::move(spans));
}

// Copies the other packet's top Descriptions to the end of this one's first RDF element, without
// reconciling properties that both hold. An RDF element written as an empty tag has no end tag to
// insert before and gives false.
bool XmpEditor::Merge(const std::string& other) {
  const int rdf = FirstRdf();
  XmpEditor from(other);
  if (rdf < 0 || !from.editable_ || elements_[static_cast<size_t>(rdf)].end == elements_[static_cast<size_t>(rdf)].startEnd)
    return false;
  std::string moved;
  for (size_t i = 0; i < from.elements_.size(); ++i) {
    if (!from.TopDescription(static_cast<int>(i))) continue;
    const Element& d = from.elements_[i];
    // The namespaces declared around it, nearest first, unless it declares them itself.
    std::map<std::string, std::string> inherited;
    // Walks outwards, and emplace keeps the first entry, so the nearest declaration of a prefix
    // wins.
    for (int a = d.parent; a >= 0; a = from.elements_[static_cast<size_t>(a)].parent)
      for (const auto& [prefix, ns] : from.elements_[static_cast<size_t>(a)].declared) inherited.emplace(prefix, ns);
    // Its own declarations travel with the copied tag; repeating them would duplicate an
    // attribute.
    for (const auto& own : d.declared) inherited.erase(own.first);
    std::string declarations;
    for (const auto& [prefix, ns] : inherited)
      declarations += (prefix.empty() ? std::string(" xmlns") : " xmlns:" + prefix) + "=\"" + Escape(ns, '"') + "\"";
    // The inherited declarations go right after the tag name, and the rest is copied byte for
    // byte.
    moved += " " + from.text_.substr(d.begin, d.nameEnd - d.begin) + declarations +
             from.text_.substr(d.nameEnd, d.end - d.nameEnd) + "\n";
  }
  if (moved.empty()) return true;
  Apply({{elements_[static_cast<size_t>(rdf)].endBegin, elements_[static_cast<size_t>(rdf)].endBegin, moved + " "}});
  // The text has already changed here; false then means that the result no longer parses.
  return editable_;
}

// Brings the packet back to a given size by altering only the white space before the trailer.
// Without a trailer or any padding the text stays as it is.
void XmpEditor::KeepSize(size_t size) {
  const size_t trailer = text_.rfind("<?xpacket end");
  if (trailer == std::string::npos || text_.size() == size) return;
  size_t padding = trailer;
  while (padding > 0 && Space(text_[padding - 1])) --padding;
  const size_t room = trailer - padding;
  if (room == 0) return;
  // Shrinks by no more than the padding allows: 30 bytes too many with 40 of room removes 30,
  // while 100 too many removes 40 and leaves the packet 60 too long.
  if (text_.size() > size) {
    // Taken from the end of the padding, the spaces before its last line break.
    text_.erase(trailer - std::min(room, text_.size() - size), std::min(room, text_.size() - size));
  } else {
    text_.insert(trailer, size - text_.size(), ' ');
  }
  Parse();
}

}  // namespace lustrado::photo
