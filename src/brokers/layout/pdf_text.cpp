// Glyph extraction with the PDF library.
//
// Index:
//   1. Limits: the allocator that caps memory and counts interpreted
//      operations, the limit messages.
//   2. Declared widths: advances from the fonts' /Widths.
//   3. The glyph device: the library's text callbacks turned into one call
//      per glyph in page user space.
//   4. The session: open, authenticate, check stream sizes, run every page.
//   5. The two extractions.
//   6. The end of the file: padding and the end-of-file marker.
//
// The library reports errors by longjmp (fz_try/fz_catch). Every fz_try body
// here calls library functions only: no C++ object is created inside one and
// no C++ exception can leave one; values written inside and read afterwards
// live in members or volatile locals. Device callbacks catch every C++
// exception and stop the page through the cookie instead.
#include "brokers/layout/pdf_text.h"

#include <fmt/format.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "brokers/layout/text_layout.h"
#include "text/text.h"

// builtin_fonts.c: linking it keeps the library's large font tables out.
extern "C" int qm_base14_fonts_only(void);

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// 1. Limits

enum class LimitHit {
    None,
    Pages,
    Objects,
    StreamBytes,
    Glyphs,
    PageGlyphs,
    Operations,
    Memory,
    OutOfMemory,
};

// The store of decoded resources (fonts, images) the library may keep.
constexpr size_t STORE_BYTES = size_t{64} << 20;
// Fonts and form XObjects are followed this deep when looking up widths.
constexpr int MAX_RESOURCE_DEPTH = 8;
constexpr size_t MAX_FORMS_VISITED = 1000;
constexpr int MAX_FONTS_PER_DICT = 512;
// Character codes read from one font's width table.
constexpr int MAX_WIDTH_ENTRIES = 1 << 17;

struct alignas(16) BlockHeader {
    size_t size;
};
static_assert(sizeof(BlockHeader) == 16);

struct GlyphSink {
    virtual ~GlyphSink() = default;
    virtual void begin_page() = 0;
    virtual void glyph(const GlyphMatrix& matrix, double width, double font_size,
                       std::string_view text) = 0;
    virtual void end_page() = 0;
};

struct FontWidths {
    std::vector<float> by_gid;  // NaN where the font declares nothing
    float fallback = 0;
};

struct ReadState {
    explicit ReadState(const PdfLimits& l) : limits(l) {}

    const PdfLimits& limits;
    LimitHit hit = LimitHit::None;
    int hit_page = 0;

    // Memory held by the library.
    size_t live_bytes = 0;

    // The interpreter counts the tokens it reads in the cookie and stops
    // soon after abort is set.
    fz_cookie cookie{};
    int64_t operations_before = 0;  // tokens of the finished pages

    // The page being read.
    int page_number = 0;
    GlyphSink* sink = nullptr;
    fz_matrix to_user = fz_identity;
    const fz_text* last_text = nullptr;  // kept: its address cannot be reused
    int64_t glyphs = 0;
    int64_t page_glyphs = 0;

    // A glyph waiting for the characters that follow it (a ligature maps
    // one glyph to several characters).
    bool has_pending = false;
    GlyphMatrix pending_matrix;
    double pending_width = 0;
    std::string pending_text;

    // Fonts seen in page resources, keyed by the font object the
    // interpreter draws with.
    std::unordered_map<const fz_font*, FontWidths> widths;
    std::vector<pdf_font_desc*> kept_fonts;

    void stop(LimitHit why) {
        if (hit == LimitHit::None) {
            hit = why;
            hit_page = page_number;
        }
        cookie.abort = 1;
    }

    void check_operations() {
        if (operations_before + cookie.progress > limits.max_operations) stop(LimitHit::Operations);
    }
};

std::string byte_text(int64_t bytes) {
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return fmt::format("{} MB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

std::string limit_message(const ReadState& st) {
    const PdfLimits& l = st.limits;
    switch (st.hit) {
        case LimitHit::Pages:
            return fmt::format("the PDF has more than {} pages", l.max_pages);
        case LimitHit::Objects:
            return fmt::format("the PDF has more than {} objects", l.max_objects);
        case LimitHit::StreamBytes:
            return fmt::format("the PDF's content expands to more than {}",
                               byte_text(l.max_stream_bytes));
        case LimitHit::Glyphs:
            return fmt::format("the PDF draws more than {} characters", l.max_glyphs);
        case LimitHit::PageGlyphs:
            return fmt::format("page {} draws more than {} characters", st.hit_page,
                               l.max_page_glyphs);
        case LimitHit::Operations:
            return fmt::format("the PDF's pages take more than {} drawing operations",
                               l.max_operations);
        case LimitHit::Memory:
            return fmt::format("reading the PDF needs more than {} of memory",
                               byte_text(static_cast<int64_t>(l.max_memory_bytes)));
        case LimitHit::OutOfMemory:
            return "out of memory";
        case LimitHit::None:
            break;
    }
    return "";
}

BlockHeader* header_of(void* p) { return static_cast<BlockHeader*>(p) - 1; }

void* counted_malloc(void* user, size_t size) {
    auto* st = static_cast<ReadState*>(user);
    st->check_operations();
    if (size >
        st->limits.max_memory_bytes - std::min(st->live_bytes, st->limits.max_memory_bytes)) {
        st->stop(LimitHit::Memory);
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (h == nullptr) return nullptr;
    h->size = size;
    st->live_bytes += size;
    return h + 1;
}

void counted_free(void* user, void* p) {
    if (p == nullptr) return;
    auto* st = static_cast<ReadState*>(user);
    BlockHeader* h = header_of(p);
    st->live_bytes -= h->size;
    std::free(h);
}

void* counted_realloc(void* user, void* p, size_t size) {
    if (p == nullptr) return counted_malloc(user, size);
    if (size == 0) {
        counted_free(user, p);
        return nullptr;
    }
    auto* st = static_cast<ReadState*>(user);
    st->check_operations();
    BlockHeader* h = header_of(p);
    const size_t old = h->size;
    const size_t others = st->live_bytes - old;
    if (size > st->limits.max_memory_bytes - std::min(others, st->limits.max_memory_bytes)) {
        st->stop(LimitHit::Memory);
        return nullptr;
    }
    auto* grown = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
    if (grown == nullptr) return nullptr;
    grown->size = size;
    st->live_bytes = others + size;
    return grown + 1;
}

void ignore_message(void*, const char*) {}

// ---------------------------------------------------------------------------
// 2. Declared widths

// The glyph a character id of the font draws, or -1.
int glyph_of(fz_context* ctx, pdf_font_desc* desc, int cid) {
    volatile int gid = -1;
    fz_try(ctx) { gid = pdf_font_cid_to_gid(ctx, desc, cid); }
    fz_catch(ctx) { gid = -1; }
    return gid;
}

// The advance the PDF declares for each glyph of a font, by glyph id. The
// interpreter places glyphs with these widths; the font program's own
// advances can differ (subset or substituted fonts).
FontWidths declared_widths(fz_context* ctx, pdf_font_desc* desc) {
    FontWidths out;
    out.fallback = static_cast<float>(desc->dhmtx.w) / 1000.0f;
    int budget = MAX_WIDTH_ENTRIES;
    for (int k = 0; k < desc->hmtx_len && budget > 0; ++k) {
        const pdf_hmtx h = desc->hmtx[k];
        for (int cid = h.lo; cid <= h.hi && budget > 0; ++cid, --budget) {
            const int gid = glyph_of(ctx, desc, cid);
            if (gid < 0 || gid > 0xFFFF) continue;
            const auto g = static_cast<size_t>(gid);
            if (out.by_gid.size() <= g)
                out.by_gid.resize(g + 1, std::numeric_limits<float>::quiet_NaN());
            out.by_gid[g] = static_cast<float>(h.w) / 1000.0f;
        }
    }
    return out;
}

void remember_font(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* fonts, int index,
                   ReadState& st) {
    pdf_font_desc* volatile desc = nullptr;
    fz_try(ctx) {
        pdf_obj* obj = pdf_dict_get_val(ctx, fonts, index);
        if (pdf_is_dict(ctx, obj)) desc = pdf_load_font(ctx, doc, res, obj);
    }
    fz_catch(ctx) { desc = nullptr; }
    if (desc == nullptr) return;
    pdf_font_desc* d = desc;
    if (d->font == nullptr || d->hmtx_len == 0 || st.widths.contains(d->font)) {
        pdf_drop_font(ctx, d);
        return;
    }
    st.kept_fonts.push_back(d);  // keeps d->font alive while it is a key
    st.widths.emplace(d->font, declared_widths(ctx, d));
}

// The entry count of a dictionary in a resource dictionary (0 when absent).
int resource_count(fz_context* ctx, pdf_obj* res, pdf_obj* key, pdf_obj** dict) {
    pdf_obj* volatile found = nullptr;
    volatile int count = 0;
    fz_try(ctx) {
        found = pdf_dict_get(ctx, res, key);
        count = pdf_dict_len(ctx, found);
    }
    fz_catch(ctx) { count = 0; }
    *dict = found;
    return count;
}

// The resources and object number of the index-th XObject when it is a
// form, else null.
pdf_obj* form_resources(fz_context* ctx, pdf_obj* xobjects, int index, int* number) {
    pdf_obj* volatile inner = nullptr;
    volatile int num = 0;
    fz_try(ctx) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, index);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form))) {
            num = pdf_to_num(ctx, x);
            inner = pdf_dict_get(ctx, x, PDF_NAME(Resources));
        }
    }
    fz_catch(ctx) { inner = nullptr; }
    *number = num;
    return inner;
}

// Remembers the declared widths of the fonts of a resource dictionary and of
// the forms it holds.
void collect_fonts(fz_context* ctx, pdf_document* doc, pdf_obj* res, ReadState& st, int depth,
                   std::set<int>& forms_seen) {
    if (res == nullptr || depth > MAX_RESOURCE_DEPTH) return;
    pdf_obj* fonts = nullptr;
    const int font_count = resource_count(ctx, res, PDF_NAME(Font), &fonts);
    for (int i = 0; i < font_count && i < MAX_FONTS_PER_DICT; ++i)
        remember_font(ctx, doc, res, fonts, i, st);

    pdf_obj* xobjects = nullptr;
    const int xobject_count = resource_count(ctx, res, PDF_NAME(XObject), &xobjects);
    for (int i = 0; i < xobject_count && forms_seen.size() < MAX_FORMS_VISITED; ++i) {
        int number = 0;
        pdf_obj* inner = form_resources(ctx, xobjects, i, &number);
        if (inner == nullptr || number <= 0 || !forms_seen.insert(number).second) continue;
        collect_fonts(ctx, doc, inner, st, depth + 1, forms_seen);
    }
}

// ---------------------------------------------------------------------------
// 3. The glyph device

struct GlyphDevice {
    fz_device super;  // first: the library sees a plain device
    ReadState* state;
};

void append_code_point(std::string& out, int ucs) {
    if (ucs < 0) return;
    if (ucs < 0x20 || ucs == 0x7F) ucs = ' ';  // control characters are no text
    append_utf8(out, static_cast<char32_t>(ucs));
}

double glyph_advance(fz_context* ctx, ReadState& st, fz_font* font, int gid, int wmode) {
    if (auto it = st.widths.find(font); it != st.widths.end()) {
        const FontWidths& w = it->second;
        const auto g = static_cast<size_t>(gid);
        if (g < w.by_gid.size() && !std::isnan(w.by_gid[g])) return w.by_gid[g];
        return w.fallback;
    }
    volatile float advance = 0;
    fz_try(ctx) { advance = fz_advance_glyph(ctx, font, gid, wmode); }
    fz_catch(ctx) { advance = 0; }
    return advance;
}

void flush_pending(ReadState& st) {
    if (!st.has_pending) return;
    st.has_pending = false;
    // The text rendering matrix already holds the font size.
    st.sink->glyph(st.pending_matrix, st.pending_width, 1.0, st.pending_text);
}

bool count_glyph(ReadState& st) {
    if (++st.glyphs > st.limits.max_glyphs) {
        st.stop(LimitHit::Glyphs);
        return false;
    }
    if (++st.page_glyphs > st.limits.max_page_glyphs) {
        st.stop(LimitHit::PageGlyphs);
        return false;
    }
    return true;
}

void report_span(fz_context* ctx, ReadState& st, const fz_text_span* span, fz_matrix ctm) {
    for (int i = 0; i < span->len; ++i) {
        const fz_text_item& item = span->items[i];
        if (!count_glyph(st)) return;
        if (item.gid < 0) {
            if (st.has_pending) append_code_point(st.pending_text, item.ucs);
            continue;
        }
        flush_pending(st);
        fz_matrix trm = span->trm;
        trm.e = item.x;
        trm.f = item.y;
        const fz_matrix m = fz_concat(fz_concat(trm, ctm), st.to_user);
        st.pending_matrix = GlyphMatrix{m.a, m.b, m.c, m.d, m.e, m.f};
        st.pending_width = glyph_advance(ctx, st, span->font, item.gid, span->wmode);
        st.pending_text.clear();
        append_code_point(st.pending_text, item.ucs);
        st.has_pending = true;
    }
    flush_pending(st);
}

void report_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    ReadState& st = *reinterpret_cast<GlyphDevice*>(dev)->state;
    if (st.hit != LimitHit::None) return;
    // Text that is filled and then used as a clip arrives twice.
    if (text == st.last_text) return;
    fz_drop_text(ctx, st.last_text);
    st.last_text = fz_keep_text(ctx, text);
    try {
        for (const fz_text_span* span = text->head; span != nullptr && st.hit == LimitHit::None;
             span = span->next)
            report_span(ctx, st, span, ctm);
    } catch (...) {
        st.has_pending = false;
        st.stop(LimitHit::OutOfMemory);
    }
    st.check_operations();
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*,
               const float*, float, fz_color_params) {
    report_text(ctx, dev, text, ctm);
}
void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                 fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
    report_text(ctx, dev, text, ctm);
}
void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    report_text(ctx, dev, text, ctm);
}
void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                      fz_matrix ctm, fz_rect) {
    report_text(ctx, dev, text, ctm);
}
void ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    report_text(ctx, dev, text, ctm);
}

// ---------------------------------------------------------------------------
// 4. The session

class PdfSession {
  public:
    explicit PdfSession(const PdfLimits& limits) : state_(limits) {
        (void)qm_base14_fonts_only();
        alloc_ = fz_alloc_context{&state_, counted_malloc, counted_realloc, counted_free};
        ctx_ = fz_new_context(&alloc_, nullptr, STORE_BYTES);
        if (ctx_ != nullptr) {
            fz_set_warning_callback(ctx_, ignore_message, nullptr);
            fz_set_error_callback(ctx_, ignore_message, nullptr);
        }
    }

    ~PdfSession() {
        if (ctx_ == nullptr) return;
        end_page();
        for (pdf_font_desc* d : state_.kept_fonts) pdf_drop_font(ctx_, d);
        pdf_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }

    PdfSession(const PdfSession&) = delete;
    PdfSession& operator=(const PdfSession&) = delete;

    // Loads the document and unlocks it. The error is the reader's text.
    Status open(std::string_view bytes, std::string_view password) {
        if (ctx_ == nullptr) return fail("out of memory");
        const std::string pw(password);
        auto data = reinterpret_cast<const unsigned char*>(bytes.data());
        fz_stream* volatile stream = nullptr;
        volatile int needs = 0;
        volatile int unlocked = 0;
        fz_try(ctx_) {
            stream = fz_open_memory(ctx_, data, bytes.size());
            doc_ = pdf_open_document_with_stream(ctx_, stream);
            needs = fz_needs_password(ctx_, &doc_->super);
            if (needs && !pw.empty())
                unlocked = fz_authenticate_password(ctx_, &doc_->super, pw.c_str());
        }
        fz_always(ctx_) { fz_drop_stream(ctx_, stream); }
        fz_catch(ctx_) { return fail(caught_message()); }
        if (needs && pw.empty()) return fail("the PDF is protected with a password");
        if (needs && !unlocked) return fail("the password does not open the PDF");
        return {};
    }

    // Drives the sink over every page in order.
    Status read(GlyphSink& sink) {
        state_.sink = &sink;
        volatile int pages = 0;
        fz_try(ctx_) { pages = pdf_count_pages(ctx_, doc_); }
        fz_catch(ctx_) { return fail(caught_message()); }
        if (pages > state_.limits.max_pages) state_.stop(LimitHit::Pages);
        if (state_.hit == LimitHit::None) check_stream_sizes();
        if (state_.hit != LimitHit::None) return fail(limit_message(state_));
        for (int i = 0; i < pages; ++i) {
            state_.page_number = i + 1;
            sink.begin_page();
            if (Status s = run_page(i); !s) return s;
            sink.end_page();
        }
        return {};
    }

  private:
    std::string caught_message() {
        if (state_.hit != LimitHit::None) return limit_message(state_);
        const char* m = fz_caught_message(ctx_);
        return m != nullptr && *m != '\0' ? std::string(m) : std::string("unknown error");
    }

    // Decodes every stream but images (which text extraction never decodes)
    // once, counting bytes, so that a small file that inflates to gigabytes
    // is refused before any page runs.
    void check_stream_sizes() {
        volatile int count = 0;
        fz_try(ctx_) { count = pdf_xref_len(ctx_, doc_); }
        fz_catch(ctx_) { count = 0; }
        if (count > state_.limits.max_objects) {
            state_.stop(LimitHit::Objects);
            return;
        }
        std::vector<unsigned char> buffer(size_t{1} << 16);
        int64_t left = state_.limits.max_stream_bytes;
        for (int num = 1; num < count && state_.hit == LimitHit::None; ++num) {
            left -= decoded_size(num, buffer, left);
            if (left < 0) state_.stop(LimitHit::StreamBytes);
        }
    }

    // The decoded size of stream object num, counted up to just beyond
    // `limit`; 0 for other objects and images. A damaged stream counts what
    // could be read: it is the interpreter's to cope with.
    int64_t decoded_size(int num, std::vector<unsigned char>& buffer, int64_t limit) {
        unsigned char* const buf = buffer.data();
        const size_t buf_size = buffer.size();
        pdf_obj* volatile obj = nullptr;
        fz_stream* volatile stream = nullptr;
        volatile int64_t read = 0;
        fz_try(ctx_) {
            if (pdf_obj_num_is_stream(ctx_, doc_, num)) {
                obj = pdf_load_object(ctx_, doc_, num);
                if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Subtype)),
                                 PDF_NAME(Image))) {
                    stream = pdf_open_stream_number(ctx_, doc_, num);
                    size_t n = 0;
                    while (read <= limit && (n = fz_read(ctx_, stream, buf, buf_size)) > 0)
                        read = read + static_cast<int64_t>(n);
                }
            }
        }
        fz_always(ctx_) {
            fz_drop_stream(ctx_, stream);
            pdf_drop_obj(ctx_, obj);
        }
        fz_catch(ctx_) {}
        return read;
    }

    Status run_page(int index) {
        state_.page_glyphs = 0;
        state_.cookie = fz_cookie{};
        volatile int failed = 0;
        fz_try(ctx_) {
            page_ = pdf_load_page(ctx_, doc_, index);
            fz_rect mediabox;
            fz_matrix page_ctm;
            pdf_page_transform(ctx_, page_, &mediabox, &page_ctm);
            state_.to_user = fz_invert_matrix(page_ctm);
            resources_ = pdf_page_resources(ctx_, page_);
        }
        fz_catch(ctx_) { failed = 1; }
        if (failed) {
            std::string message = caught_message();
            end_page();
            return fail(std::move(message));
        }

        std::set<int> forms_seen;
        collect_fonts(ctx_, doc_, resources_, state_, 0, forms_seen);

        fz_try(ctx_) {
            device_ = static_cast<GlyphDevice*>(
                static_cast<void*>(fz_new_device_of_size(ctx_, sizeof(GlyphDevice))));
            device_->state = &state_;
            device_->super.fill_text = fill_text;
            device_->super.stroke_text = stroke_text;
            device_->super.clip_text = clip_text;
            device_->super.clip_stroke_text = clip_stroke_text;
            device_->super.ignore_text = ignore_text;
            pdf_run_page(ctx_, page_, &device_->super, fz_identity, &state_.cookie);
            fz_close_device(ctx_, &device_->super);
        }
        fz_catch(ctx_) { failed = 1; }
        state_.operations_before += state_.cookie.progress;
        state_.cookie.progress = 0;
        // Tokens that neither draw nor allocate are only counted here; the
        // stream-size check bounds how many one page can hold.
        state_.check_operations();
        std::string message = failed ? caught_message() : std::string();
        end_page();
        if (state_.hit != LimitHit::None) return fail(limit_message(state_));
        if (failed) return fail(std::move(message));
        return {};
    }

    void end_page() {
        state_.has_pending = false;
        fz_drop_text(ctx_, state_.last_text);
        state_.last_text = nullptr;
        if (device_ != nullptr) fz_drop_device(ctx_, &device_->super);
        device_ = nullptr;
        fz_drop_page(ctx_, page_ != nullptr ? &page_->super : nullptr);
        page_ = nullptr;
        resources_ = nullptr;
    }

    ReadState state_;
    fz_alloc_context alloc_{};
    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
    pdf_page* page_ = nullptr;
    pdf_obj* resources_ = nullptr;
    GlyphDevice* device_ = nullptr;
};

// ---------------------------------------------------------------------------
// 5. The two extractions

struct LayoutSink final : GlyphSink {
    TextLayoutDevice device;
    void begin_page() override { clear_layout_page(device); }
    void glyph(const GlyphMatrix& m, double width, double font_size,
               std::string_view text) override {
        record_layout_glyph(device, m, width, 0.0, font_size, text);
    }
    void end_page() override { flush_layout_page(device); }
};

struct PlainSink final : GlyphSink {
    PlainTextDevice device;
    void begin_page() override { clear_plain_page(device); }
    void glyph(const GlyphMatrix& m, double width, double font_size,
               std::string_view text) override {
        record_plain_glyph(device, m, width, 0.0, font_size, text);
    }
    void end_page() override { flush_plain_page(device); }
};

constexpr const char* OPEN_FAILED = "could not open PDF (check the password): {}";
constexpr const char* READ_FAILED = "could not read PDF: {}";

template <class Sink>
Result<std::string> extract(std::string_view bytes, std::string_view password,
                            const PdfLimits& limits, const char* open_failed) {
    try {
        PdfSession session(limits);
        if (Status s = session.open(bytes, password); !s)
            return fail(fmt::format(fmt::runtime(open_failed), s.error()));
        Sink sink;
        if (Status s = session.read(sink); !s) return fail(fmt::format(READ_FAILED, s.error()));
        return std::move(sink.device.text);
    } catch (const std::bad_alloc&) {
        return fail(fmt::format(READ_FAILED, "out of memory"));
    }
}

}  // namespace

Result<std::string> extract_pdf_plain_text(std::string_view bytes, std::string_view password,
                                           const PdfLimits& limits) {
    // Without a password every failure is a reading failure: the caller tells
    // a protected file by the word "password" in the reader's text.
    return extract<PlainSink>(bytes, password, limits,
                              password.empty() ? READ_FAILED : OPEN_FAILED);
}

Result<std::string> extract_pdf_plain_text(std::string_view bytes, std::string_view password) {
    return extract_pdf_plain_text(bytes, password, PdfLimits{});
}

Result<std::string> extract_pdf_layout_text(std::string_view bytes, std::string_view password,
                                            const PdfLimits& limits) {
    return extract<LayoutSink>(bytes, password, limits, OPEN_FAILED);
}

Result<std::string> extract_pdf_layout_text(std::string_view bytes, std::string_view password) {
    return extract_pdf_layout_text(bytes, password, PdfLimits{});
}

// ---------------------------------------------------------------------------
// 6. The end of the file
// ---------------------------------------------------------------------------

std::string_view pdf_without_trailing_padding(std::string_view bytes) {
    // NUL, tab, line feed, form feed, carriage return and space: the white
    // space of PDF.
    const size_t last = bytes.find_last_not_of(std::string_view("\0\t\n\f\r ", 6));
    return last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
}

bool pdf_has_end_marker(std::string_view bytes) {
    // Readers allow some bytes after the marker; this many is far more than
    // any writer leaves.
    constexpr size_t END_MARKER_WINDOW = 1024;
    const std::string_view body = pdf_without_trailing_padding(bytes);
    const std::string_view tail =
        body.substr(body.size() > END_MARKER_WINDOW ? body.size() - END_MARKER_WINDOW : 0);
    return tail.find("%%EOF") != std::string_view::npos;
}

}  // namespace qm
