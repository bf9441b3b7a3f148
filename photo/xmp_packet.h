// An XMP packet kept as the bytes it came in, edited only where a property
// must change. Readers of XMP differ in what they accept (a property given
// twice, namespaces they do not know), so the packet is never parsed into a
// model and written out again: the XML is read only to find where each
// top-level property lies, and an edit replaces just those bytes.
#pragma once
#include <string>
#include <vector>

namespace lustrado::photo {

namespace xmpns {
inline constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* kXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kTiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr const char* kExif = "http://ns.adobe.com/exif/1.0/";
inline constexpr const char* kNote = "http://ns.adobe.com/xmp/note/";
inline constexpr const char* kLustrado = "http://ns.lustrado.invalid/1.0/";
}  // namespace xmpns

// True when the packet is well-formed XML (a packet that is not is damaged).
bool XmpWellFormed(const std::string& packet);

// A new, empty packet with the usual wrapper and some room to grow in place.
std::string EmptyXmpPacket();

// The packet a JPEG carries beside an extended one: only the note that names it.
std::string XmpPacketNamingExtension(const std::string& guid);

// The serialised XMP of a packet without its wrapper and padding, as an
// extended packet is stored.
std::string XmpWithoutWrapper(const std::string& packet);

class XmpEditor {
 public:
  explicit XmpEditor(std::string packet);
  // The packet parsed and is UTF-8, so it can be edited.
  bool Editable() const { return editable_; }
  const std::string& Text() const { return text_; }

  // Every value of the simple top-level property `name` of namespace `ns`
  // (attribute or element form).
  std::vector<std::string> Values(const char* ns, const char* name) const;
  bool Has(const char* ns, const char* name) const { return !Values(ns, name).empty(); }

  enum class Outcome { absent, set, stale };
  // Gives every occurrence of the property the value. `stale` when an
  // occurrence is no simple text (a resource, a structure) and is left as it was.
  Outcome Set(const char* ns, const char* name, const std::string& value);

  struct Property {
    const char* ns;
    const char* prefix;
    const char* name;
    std::string value;
  };
  // Adds properties the packet lacks, in a description of their own.
  bool Add(const std::vector<Property>& properties);

  // Takes out every occurrence of the property.
  void Remove(const char* ns, const char* name);

  // Copies the top-level descriptions of another packet in, each with the
  // namespaces it relies on declared on itself.
  bool Merge(const std::string& other);

  // Gives back or takes room from the padding so that the packet keeps
  // `size` bytes where it can.
  void KeepSize(size_t size);

 private:
  struct Attribute {
    std::string ns, local;
    size_t begin = 0;                   // the white space before its name
    size_t valueBegin = 0, valueEnd = 0;  // inside the quotes
  };
  struct Element {
    std::string ns, local, name;  // name as written, prefix included
    size_t begin = 0, nameEnd = 0, startEnd = 0;  // '<', past the name, past the start tag's '>'
    size_t endBegin = 0, end = 0;  // the end tag; both startEnd for an empty element
    int parent = -1;
    bool children = false;
    std::vector<Attribute> attributes;
    std::vector<std::pair<std::string, std::string>> declared;  // prefix, namespace
  };
  struct Span {
    size_t begin, end;
    std::string with;
  };
  void Parse();
  void Apply(std::vector<Span> spans);
  bool TopDescription(int index) const;
  int FirstRdf() const;

  std::string text_;
  bool editable_ = false;
  std::vector<Element> elements_;
};

}  // namespace lustrado::photo
