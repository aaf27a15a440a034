/*
 * The PDF library's font lookup, reduced to the 14 standard PDF fonts.
 *
 * The library's own lookup carries some 40 MB of fonts (CJK, Noto families)
 * that text extraction never draws with: a document that uses a font it does
 * not embed only needs metrics and a glyph-to-character mapping, which the
 * standard fonts give. Every lookup the library's own object defines is
 * defined here, so the linker never pulls that object in and the blobs stay
 * out of the program. Lookups for other scripts answer "none", which the
 * library handles (its builds without CJK fonts do the same).
 *
 * qm_base14_fonts_only() is referenced from the extraction code so that this
 * object is always linked ahead of the library.
 */
#include <mupdf/fitz.h>
#include <string.h>

#define URW_FONT(name)                                          \
    extern const unsigned char _binary_resources_fonts_urw_##name##_cff_start[]; \
    extern const unsigned char _binary_resources_fonts_urw_##name##_cff_end[];

URW_FONT(NimbusMonoPS_Regular)
URW_FONT(NimbusMonoPS_Italic)
URW_FONT(NimbusMonoPS_Bold)
URW_FONT(NimbusMonoPS_BoldItalic)
URW_FONT(NimbusSans_Regular)
URW_FONT(NimbusSans_Italic)
URW_FONT(NimbusSans_Bold)
URW_FONT(NimbusSans_BoldItalic)
URW_FONT(NimbusRoman_Regular)
URW_FONT(NimbusRoman_Italic)
URW_FONT(NimbusRoman_Bold)
URW_FONT(NimbusRoman_BoldItalic)
URW_FONT(StandardSymbolsPS)
URW_FONT(Dingbats)

#define RETURN_URW(name)                                                            \
    do {                                                                            \
        *len = (int)(_binary_resources_fonts_urw_##name##_cff_end -                 \
                     _binary_resources_fonts_urw_##name##_cff_start);               \
        return _binary_resources_fonts_urw_##name##_cff_start;                      \
    } while (0)

int qm_base14_fonts_only(void) { return 14; }

const unsigned char *fz_lookup_base14_font(fz_context *ctx, const char *name, int *len) {
    (void)ctx;
    if (!strcmp(name, "Courier")) RETURN_URW(NimbusMonoPS_Regular);
    if (!strcmp(name, "Courier-Oblique")) RETURN_URW(NimbusMonoPS_Italic);
    if (!strcmp(name, "Courier-Bold")) RETURN_URW(NimbusMonoPS_Bold);
    if (!strcmp(name, "Courier-BoldOblique")) RETURN_URW(NimbusMonoPS_BoldItalic);
    if (!strcmp(name, "Helvetica")) RETURN_URW(NimbusSans_Regular);
    if (!strcmp(name, "Helvetica-Oblique")) RETURN_URW(NimbusSans_Italic);
    if (!strcmp(name, "Helvetica-Bold")) RETURN_URW(NimbusSans_Bold);
    if (!strcmp(name, "Helvetica-BoldOblique")) RETURN_URW(NimbusSans_BoldItalic);
    if (!strcmp(name, "Times-Roman")) RETURN_URW(NimbusRoman_Regular);
    if (!strcmp(name, "Times-Italic")) RETURN_URW(NimbusRoman_Italic);
    if (!strcmp(name, "Times-Bold")) RETURN_URW(NimbusRoman_Bold);
    if (!strcmp(name, "Times-BoldItalic")) RETURN_URW(NimbusRoman_BoldItalic);
    if (!strcmp(name, "Symbol")) RETURN_URW(StandardSymbolsPS);
    if (!strcmp(name, "ZapfDingbats")) RETURN_URW(Dingbats);
    *len = 0;
    return NULL;
}

static const unsigned char *styled(fz_context *ctx, const char *family, int bold, int italic,
                                   int *len) {
    char name[32];
    const int courier = !strcmp(family, "Courier");
    const int helvetica = !strcmp(family, "Helvetica");
    if (!strcmp(family, "Times")) {
        const char *style = bold ? (italic ? "-BoldItalic" : "-Bold") : (italic ? "-Italic" : "-Roman");
        strcpy(name, "Times");
        strcat(name, style);
    } else if (courier || helvetica) {
        const char *style = bold ? (italic ? "-BoldOblique" : "-Bold") : (italic ? "-Oblique" : "");
        strcpy(name, family);
        strcat(name, style);
    } else {
        strcpy(name, family);
    }
    return fz_lookup_base14_font(ctx, name, len);
}

const unsigned char *fz_lookup_builtin_font(fz_context *ctx, const char *name, int bold,
                                            int italic, int *len) {
    if (!strcmp(name, "Courier")) return styled(ctx, "Courier", bold, italic, len);
    if (!strcmp(name, "Helvetica") || !strcmp(name, "Arial"))
        return styled(ctx, "Helvetica", bold, italic, len);
    if (!strcmp(name, "Times") || !strcmp(name, "Times Roman") || !strcmp(name, "Times New Roman"))
        return styled(ctx, "Times", bold, italic, len);
    if (!strcmp(name, "Dingbats") || !strcmp(name, "Zapf Dingbats"))
        return fz_lookup_base14_font(ctx, "ZapfDingbats", len);
    if (!strcmp(name, "Symbol")) return fz_lookup_base14_font(ctx, "Symbol", len);
    *len = 0;
    return NULL;
}

const unsigned char *fz_lookup_cjk_font(fz_context *ctx, int ordering, int *len, int *index) {
    (void)ctx;
    (void)ordering;
    *len = 0;
    *index = 0;
    return NULL;
}

const unsigned char *fz_lookup_cjk_font_by_language(fz_context *ctx, const char *lang, int *len,
                                                    int *subfont) {
    (void)ctx;
    (void)lang;
    *len = 0;
    *subfont = 0;
    return NULL;
}

int fz_lookup_cjk_ordering_by_language(const char *name) {
    (void)name;
    return -1;
}

const unsigned char *fz_lookup_noto_font(fz_context *ctx, int script, int lang, int *len,
                                         int *subfont) {
    (void)ctx;
    (void)script;
    (void)lang;
    *len = 0;
    *subfont = 0;
    return NULL;
}

static const unsigned char *no_font(int *len) {
    *len = 0;
    return NULL;
}

const unsigned char *fz_lookup_noto_math_font(fz_context *ctx, int *len) {
    (void)ctx;
    return no_font(len);
}
const unsigned char *fz_lookup_noto_music_font(fz_context *ctx, int *len) {
    (void)ctx;
    return no_font(len);
}
const unsigned char *fz_lookup_noto_symbol1_font(fz_context *ctx, int *len) {
    (void)ctx;
    return no_font(len);
}
const unsigned char *fz_lookup_noto_symbol2_font(fz_context *ctx, int *len) {
    (void)ctx;
    return no_font(len);
}
const unsigned char *fz_lookup_noto_emoji_font(fz_context *ctx, int *len) {
    (void)ctx;
    return no_font(len);
}
