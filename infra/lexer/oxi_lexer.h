/*
 * oxi_lexer.h
 *    The SQL lexer: cuts SQL and command texts into words for every parser of the system (the
 *    shell's commands, the loader's options and control text, the client's statement keywords).
 *
 * A Lexer works on a stack of texts: the base text and up to 127 nested ones (a bracket group
 * or a hint pushed to be read on its own). Reading always consumes the text at the current
 * depth and keeps its position (line, column, byte offset) up to date. Words point into the
 * caller's text and never copy it; the lexer owns nothing and needs no teardown.
 *
 * Keyword tables (LangTokenSet) belong to their parsers and are constant data: their items are
 * sorted by text as codTextCompare orders them without case under ASCII (which folds letters to
 * lower case, so "_" sorts before the letters), because lookup is a binary search.
 *
 * Failures record their code, message and the text position of the offending word or character
 * and return -1. The "try" readers never leave an error behind and put the text back.
 * A lexer and its words belong to one thread; the tables are shared constant data.
 */
#ifndef OXI_LEXER_H
#define OXI_LEXER_H

#include <string.h>

#include "oxi_types.h"
#include "collection/oxi_array.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_string.h"

COD_EXTERN_C_BEGIN

#define LEX_STACK_SIZE 128
#define LEX_WORD_INLINE_ITEMS 4
/* Longest name, without its quotes, in bytes. */
#define LEX_MAX_NAME_LEN 64
/* Longest raw or date-format word, in bytes. */
#define LEX_MAX_RAW_WORD_LEN 32000
/* Room of a word section buffer (lexGetWordSection), its NUL included. */
#define LEX_WORD_SECTION_SIZE 67
/* exUnamableToken value for "no such keyword". */
#define LEX_NO_UNAMABLE_TOKEN 65535

/* One piece of source text and where its first byte stands. */
typedef struct StLangText {
    CodTextPos pos;
    CodText value;
} LangText;

/* Word kinds: single bits, so that callers can test sets of kinds. */
typedef enum EnLexWordType {
    LWORD_EOF = 0,
    LWORD_NUMBER = 1,
    LWORD_OPERATOR = 2,
    LWORD_STRING = 4,
    LWORD_BRACKETS = 8,
    LWORD_PARAM = 16,
    LWORD_NAME = 32,
    LWORD_COMMENT = 64,
    LWORD_PARAM_MEMBER = 256,
    LWORD_FUNCTION = 1024,
    LWORD_HINT = 2048,
    LWORD_SIZE = 4096,
    LWORD_CHAR = 8192,
    LWORD_PASSWORD = 16384,
    LWORD_ALL_MEMBERS = 32768,
    LWORD_COMPARISON = 65536,
    LWORD_RAW = 131072,
    LWORD_POLY = 262144,
    LWORD_BIT_STRING = 524288,
    LWORD_LABEL = 1048576,
    LWORD_FUNCTION_MEMBER = 2097152,
    /* Never produced by the lexer; callers' own name words, checked like LWORD_NAME. */
    LWORD_NAME_EX = 4194304,
} LexWordType;

/* Character class of a byte that starts no word kind of its own: a statement-ending ";". */
#define LEX_CLASS_STATEMENT_END 8388608u

typedef enum EnLexNumberType {
    LNUM_INTEGER = 1, /* fits a signed 32-bit integer */
    LNUM_BIGINT = 2,  /* fits a signed 64-bit integer */
    LNUM_NUMBER = 3,  /* any other decimal */
    LNUM_HEX = 4,
    LNUM_DOUBLE = 5,
} LexNumberType;

typedef enum EnLexOperatorType {
    LOPER_ADD = 1,
    LOPER_SUB = 2,
    LOPER_MUL = 3,
    LOPER_MOD = 4,
    LOPER_DIV = 5,
    LOPER_CAT = 6,
    LOPER_AND = 7,
    LOPER_OR = 8,
    LOPER_XOR = 9,
} LexOperatorType;

typedef enum EnLexComparisonType {
    LCMP_EQUAL = 1,
    LCMP_NOT_EQUAL = 2,
    LCMP_GREAT = 3,
    LCMP_GREAT_EQUAL = 4,
    LCMP_LESS = 5,
    LCMP_LESS_EQUAL = 6,
} LexComparisonType;

typedef enum EnLexPolyType {
    LPOLY_SO_FOR = 1,
} LexPolyType;

typedef enum EnLangTokenType {
    TOKEN_UNKNOWN = 0,
    TOKEN_KEYWORD = 1,
    TOKEN_DATATYPE = 2,
    TOKEN_SYSVAR = 4,
    TOKEN_EXPR = 8,
    TOKEN_JOIN = 16,
} LangTokenType;

typedef enum EnLexReadMode {
    LREAD_MODE_SINGLE = 0,   /* a name is one part */
    LREAD_MODE_COMBINED = 1, /* dotted names are joined into one word */
    LREAD_MODE_FUNCTION = 2, /* dotted names, then bracket groups and members, are joined as calls */
} LexReadMode;

/*
 * One word as read. Part 0 is the whole word for every kind except dotted names, calls and
 * members, where each part is one name, bracket group or member. items holds pointers to the
 * parts: the first four point into itext, further ones are allocated through the array's
 * allocMem and owner (one LangText each) and are not given back: use an owner that frees as a
 * whole, such as a memory context. Without an allocator a word holds at most four parts.
 */
typedef struct StLangWord {
    LangText itext[LEX_WORD_INLINE_ITEMS];
    ObjectArray items;
    CodUint32 type;      /* LexWordType */
    CodUint32 tokenType; /* LangTokenType of the keyword; meaningful only when tokenId is not -1 */
    CodInt16 tokenId;    /* the keyword's id, -1 for no keyword */
    CodUint8 namable : 1;       /* may serve as a name */
    CodUint8 isExtraMember : 1; /* a member read after a call's brackets */
    CodUint8 isDblink : 1;      /* set by callers for names with a database link; the lexer clears it */
    CodUint8 subType;           /* number, operator or comparison type, range marker */
} LangWord;

/* One keyword of a table. */
typedef struct StLangToken {
    CodText text;      /* upper case */
    CodUint32 attrFlag; /* the table owner's bits; the lexer does not read them */
    CodUint32 id;       /* the caller's keyword number, stored into tokenId as 16 bits */
    CodUint16 type;     /* LangTokenType */
    CodBool isNamable;  /* the keyword may still be used as a name */
} LangToken;

/* A keyword table, items sorted as said at the top of this header. */
typedef struct StLangTokenSet {
    CodPointer owner;
    LangToken* items;
    CodUint32 count;
} LangTokenSet;

/* texts[0] is the base text; texts[depth] the current one. depth < LEX_STACK_SIZE. */
typedef struct StLexerStack {
    LangText texts[LEX_STACK_SIZE];
    CodUint32 depth;
} LexerStack;

struct StLexer;
struct StCompatLexer;

/* Reads one name part instead of the built-in name reader. */
typedef CodResult (*LexCompatFetchItem)(struct StLexer* lexer, LangWord* word, LangText* item);
/* Offered every word first; when it sets *handled its word is taken as read. */
typedef CodResult (*LexCompatFetch)(struct StLexer* lexer, LangWord* word, CodBool* handled);
/* True for the character that quotes a name. */
typedef CodBool (*CompatIsEnclosure)(CodPointer handler, CodChar c);

/*
 * Hooks of a compatibility dialect. A null hook falls back to the plain lexer; the two tables are
 * read whenever the lexer has a dialect, so the dialect fills them (a copy of the plain tables at
 * least).
 */
typedef struct StCompatLexer {
    CodPointer handler;
    LexCompatFetchItem fetchVariantItem;
    LexCompatFetch fetch;
    CompatIsEnclosure enClosureChar;
    LangTokenSet* tokenSet;          /* searched before the lexer's own table */
    CodUint8 splitChars[256];        /* replaces gSplitChars for numbers, parameters and keywords */
    CodUint8 invalidNameChars[256];  /* replaces gInvalidNameChars in the name check */
    LangText originVarText;          /* kept for the hook owner */
    CodBool setReadEqual;            /* kept for the hook owner */
} CompatLexer;

typedef struct StLexer {
    LexerStack stack;
    LangTokenSet* tokenSet;
    CodTextPos globalPos; /* start position of the current level: set on init, push and pop */
    LexReadMode readMode;
    CodUint16 exUnamableToken; /* a keyword id never namable; LEX_NO_UNAMABLE_TOKEN for none */
    CodUint16 charset;
    CodText orignalText; /* the whole text init received */
    CompatLexer* compat; /* null for the plain lexer */
    CodBool hasMoreSql;   /* a base-level ";" ended the statement */
    CodBool allowMoreSql; /* a base-level ";" ends the statement */
} Lexer;

/* ---- constant tables ---- */

/* Character class of each byte: the word kind it starts (LEX_CLASS_STATEMENT_END for ";"). */
OXI_EXPORT extern const CodUint32 g_typeMap[256];
/* ' ) @ [ ] ` { } ~ : bytes that may not stand in an unquoted name. */
OXI_EXPORT extern const CodUint8 gInvalidNameChars[256];
/* % ' ; ? \ ` ~ : bytes that may not stand in an unquoted password. */
OXI_EXPORT extern const CodUint8 gInvalidPasswordChars[256];
/* NUL, TAB, LF, CR, space: the bytes that end an unquoted password. */
OXI_EXPORT extern const CodUint8 gSplitPasswordChars[256];
/* NUL, TAB, LF, CR, space and ! % & ( * + , - : ; < = > ? \ ^ | : the bytes that end a Java name. */
OXI_EXPORT extern const CodUint8 gJavaNameSplitChars[256];
/* "ROWID", "ROWNUM", "ROWSCN": names that may not be used unquoted. */
OXI_EXPORT extern const CodText gInvalidTokenName[3];
/* The quoted column names that are refused: "\"ROWID\"" and "\"ROWSCN\"". */
OXI_EXPORT extern const CodText gInvalidTokenColumnName[2];
OXI_EXPORT extern const CodText gMaxInt32Text; /* "2147483647" */
OXI_EXPORT extern const CodText gMaxInt64Text; /* "9223372036854775807" */
/* Line 1, column 1, offset 0. */
OXI_EXPORT extern const CodTextPos gDefaultLexPos;

/* ---- set-up and the text stack ---- */

/*
 * Sets up a plain lexer over text (its trailing blanks of charset cut) at pos (gDefaultLexPos
 * when null), single read mode, no unnamable keyword.
 */
OXI_EXPORT void lexInit(Lexer* lexer, const CodText* text, LangTokenSet* tokens, CodUint16 charset,
                        const CodTextPos* pos, CodBool allowMoreSql);
/* The same without cutting trailing blanks; allowMoreSql, hasMoreSql and compat stay as set. */
OXI_EXPORT void lexInitWithoutTrimRight(Lexer* lexer, const CodText* text, LangTokenSet* tokens,
                                        CodUint16 charset, const CodTextPos* pos);
/* Makes text the current text one level deeper; 4101 "sql too complex" past 128 levels. */
OXI_EXPORT CodResult lexPush(Lexer* lexer, const LangText* text);
/* Back to the enclosing level, which resumes where it stood; nothing at depth 0. */
OXI_EXPORT void lexPop(Lexer* lexer);
/* Pushes part 0 of a word: a bracket group without its brackets, a hint without its marks. */
OXI_EXPORT CodResult lexPushWord(Lexer* lexer, const LangWord* word);
/* Drops the first and last byte; column and offset move on by 1. */
OXI_EXPORT void lexRemoveWrapper(LangText* text);
/* Drops the hint's opening 3 bytes and closing 2; column and offset move on by 3. */
OXI_EXPORT void lexRemoveHintWrapper(LangText* text);
/* Skips blanks (gTrimChars) at the head of the current text. */
OXI_EXPORT void lexTrim(Lexer* lexer);
/* Advances the current text by n characters of the lexer's charset. */
OXI_EXPORT void lexMove(Lexer* lexer, CodUint32 n);
/* Drops byte c from the end of the current text when the text ends with it. */
OXI_EXPORT void lexRemoveRightChar(Lexer* lexer, CodChar c);

/* ---- keywords and words ---- */

/*
 * Looks part 0 up without case, in the dialect's table first: sets tokenId, tokenType and
 * namable (the entry's, false for exUnamableToken); no keyword: namable and tokenId -1.
 */
OXI_EXPORT void lexMatchTokens(Lexer* lexer, LangWord* word);
/* False when the part is one of gInvalidTokenColumnName exactly (case counts). */
OXI_EXPORT CodBool lexValidColumnToken(const LangText* item);
/* The source span of a word: from the start of its first part to the end of its last. */
OXI_EXPORT void lexGetWordOriginText(const LangWord* word, CodText* text);
/* Parts before the first bracket-group part; all of them when there is none. */
OXI_EXPORT CodUint32 lexWordAccessNameCount(const LangWord* word);
/*
 * Copies part id into section (LEX_WORD_SECTION_SIZE bytes, NUL-terminated): a double-quoted
 * part loses its quotes and keeps its case, any other is upper-cased by charset. An empty part,
 * or one whose copy and NUL would not fit, gives an empty section.
 */
OXI_EXPORT void lexGetWordSection(const LangWord* word, CodUint32 id, CodChar* section, CodUint16 charset);

/* ---- the scanner ---- */

/* Takes the next word of the current text (comments and hints included); -1 on bad input. */
OXI_EXPORT CodResult lexFetch(Lexer* lexer, LangWord* word);
/* The name reader: a name or keyword at the head of the current text, joined per read mode. */
OXI_EXPORT CodResult lexFetchVariant(Lexer* lexer, LangWord* word);

/* ---- reading words ---- */

/* The next word, comments and hints skipped (LWORD_EOF at the end). */
OXI_EXPORT CodResult lexRead(Lexer* lexer, LangWord* word);
/* The next word, comments skipped: a hint is returned. */
OXI_EXPORT CodResult lexRead2(Lexer* lexer, LangWord* word);
/* lexRead under mode; the previous mode is restored. */
OXI_EXPORT CodResult lexReadInMode(Lexer* lexer, LangWord* word, LexReadMode mode);
/* Reads a word (not LWORD_EOF) again from its start, e.g. under another mode. */
OXI_EXPORT CodResult lexReread(Lexer* lexer, LangWord* word);
/* Skips blanks, comments and hints; stops at an unclosed block comment without an error. */
OXI_EXPORT void lexRemoveComment(Lexer* lexer);

/* ---- keywords and alternatives (a keyword is a C string; ASCII letters compared without case) ---- */

/* Consumes keyword when it is next (position of the head after comments into *pos); false otherwise. */
OXI_EXPORT CodBool lexTryRead2(Lexer* lexer, const CodChar* keyword, CodTextPos* pos);
OXI_EXPORT CodBool lexTryRead(Lexer* lexer, const CodChar* keyword);
/* lexTryRead, or 4115 "\"%s\" expected but missing". */
OXI_EXPORT CodResult lexReadExpected(Lexer* lexer, const CodChar* keyword);
/* Consumes the first of the '|'-separated alternatives that is next; *id its index or 0xFFFFFFFF. */
OXI_EXPORT CodBool lexTryReadOptions(Lexer* lexer, const CodChar* options, CodUint32* id);
/* lexTryReadOptions, or 4115 naming the whole options string. */
OXI_EXPORT CodResult lexReadOptions(Lexer* lexer, const CodChar* options, CodUint32* id);
/* Consumes a hint when one is next. */
OXI_EXPORT CodBool lexTryReadHint(Lexer* lexer, LangWord* word);
/* Consumes a bracket group when one is next. */
OXI_EXPORT CodBool lexTryReadBrackets(Lexer* lexer, LangWord* word);
/* True when a bracket group is next and the word after it is no operator; consumes nothing. */
OXI_EXPORT CodBool lexIsEncloseBrackets(Lexer* lexer);

/* ---- words of a required kind ---- */

/* LWORD_NUMBER, else 4116 "number expected". */
OXI_EXPORT CodResult lexReadNumber(Lexer* lexer, LangWord* word);
OXI_EXPORT CodBool lexTryReadNumber(Lexer* lexer, LangWord* word);
/* LWORD_NUMBER or LWORD_SIZE, else 4118 "size expected". */
OXI_EXPORT CodResult lexReadSize(Lexer* lexer, LangWord* word);
/* LWORD_STRING, else 4119 "string expected". */
OXI_EXPORT CodResult lexReadString(Lexer* lexer, LangWord* word);
OXI_EXPORT CodBool lexTryReadString(Lexer* lexer, LangWord* word);
/* LWORD_BRACKETS, else 4113 "bracket expected". */
OXI_EXPORT CodResult lexReadBrackets(Lexer* lexer, LangWord* word);
/* A word that passes lexVerifyName. */
OXI_EXPORT CodResult lexReadName(Lexer* lexer, LangWord* word);
OXI_EXPORT CodBool lexTryReadName(Lexer* lexer, LangWord* word);
OXI_EXPORT CodResult lexReadNameInMode(Lexer* lexer, LangWord* word, LexReadMode mode);
/* One read in combined mode; a dotted word is never a data-type keyword (tokenId -1). */
OXI_EXPORT CodResult lexReadDataType(Lexer* lexer, LangWord* word);

/* ---- checking names (4110 "invalid variant name" at the part at fault) ---- */

/* A name: namable, of a name kind, no invalid byte unquoted, not ROWID, ROWNUM or ROWSCN. */
OXI_EXPORT CodResult lexVerifyName(Lexer* lexer, LangWord* word);
/* The same with reserved words accepted. */
OXI_EXPORT CodResult lexVerifyIdentifier(Lexer* lexer, LangWord* word);
/* lexReadName that also accepts CONNECT. */
OXI_EXPORT CodResult lexReadRoleName(Lexer* lexer, LangWord* word);
/* lexReadInMode; failures other than 4108 become 4202 "missing or invalid table name". */
OXI_EXPORT CodResult lexReadTableName(Lexer* lexer, LangWord* word, LexReadMode mode);
/* A database-link name: a namable word and its dotted name parts. */
OXI_EXPORT CodResult lexReadDblinkName(Lexer* lexer, LangWord* word);
/* 4916 "operations on dblink table are not allowed" when "@" is next (consumed). */
OXI_EXPORT CodResult lexCheckDblinkNotAllowed(Lexer* lexer);

/* ---- end of text ---- */

/* True when only blanks and comments are left (or a base-level ";" with allowMoreSql). */
OXI_EXPORT CodBool lexTryReadEof(Lexer* lexer);
/* lexTryReadEof, else 207 "end of text expected but %s found". */
OXI_EXPORT CodResult lexReadEof(Lexer* lexer);

/* ---- collecting and raw reading ---- */

/*
 * Collects the words before untilWord (consumed) into text's buffer of bufSize bytes, separated
 * by one blank, and terminates it with a NUL: the text takes at most bufSize - 1 bytes. A text
 * left unchanged when untilWord is next at once. Errors: 4209 "unexpected word %s" when more
 * than maxItems words (and more than one) stand before untilWord, 4115 naming keyWord at the end
 * of the text, 213 and 215 when the words do not fit.
 */
OXI_EXPORT CodResult lexReadTextUntilWord(Lexer* lexer, LangWord* word, const CodChar* untilWord,
                                          const CodChar* keyWord, CodUint32 maxItems, CodText* text,
                                          CodUint32 bufSize);
/* A raw word (LWORD_RAW) up to a space or LF outside single quotes; 4107 past 32000 bytes. */
OXI_EXPORT CodResult lexReadWord(Lexer* lexer, LangWord* word);
/* A date-format word (LWORD_RAW); 4103 for an unclosed double quote, 4107 past 32000 bytes. */
OXI_EXPORT CodResult lexReadDateFormatWord(Lexer* lexer, LangWord* word);

/* ---- special readers ---- */

/* A password (LWORD_PASSWORD), quotes removed; 4117, or 4225 without naming the text read. */
OXI_EXPORT CodResult lexReadPassword(Lexer* lexer, LangWord* word);
/* An external Java name with at least one dot; *methodName the part after the last dot; 5292. */
OXI_EXPORT CodResult lexReadExtJavaName(Lexer* lexer, LangWord* word, LangText* methodName);
/* The first word inside a bracket group, descending through directly nested groups. */
OXI_EXPORT CodResult lexGetBracketsLeader(Lexer* lexer, const LangText* text, LangWord* leader);
/* Recovery: pops a nested level, or skips the base text up to its next LF. */
OXI_EXPORT void lexSkipErrLine(Lexer* lexer);
/* Skips up to a line that holds only "/" (with blanks or TABs), stopping at that line's LF. */
OXI_EXPORT void lexRead2Backslash(Lexer* lexer);

/* ---- inline operations on the current level ---- */

static inline LangText* lexCurrText(Lexer* lexer)
{
    return &lexer->stack.texts[lexer->stack.depth];
}

/* First byte of the current text (the caller knows it is not empty). */
static inline CodChar lexCurr(Lexer* lexer)
{
    return lexCurrText(lexer)->value.str[0];
}

static inline CodTextPos lexCurrPos(Lexer* lexer)
{
    return lexCurrText(lexer)->pos;
}

static inline LangText* lexWordItem(LangWord* word, CodUint32 i)
{
    return (LangText*)objArrayGet(&word->items, i);
}

static inline CodUint32 lexWordCount(const LangWord* word)
{
    return word->items.count;
}

static inline CodUint32 lexLastWordLength(LangWord* word)
{
    return word->items.count == 0 ? 0 : lexWordItem(word, word->items.count - 1)->value.len;
}

/* Empties the parts, keeping allocator and owner, and makes itext[0] part 0. */
static inline void lexResetItems(LangWord* word)
{
    AllocMem allocMem = word->items.allocMem;
    CodPointer owner = word->items.owner;
    memset(&word->items, 0, sizeof(word->items));
    objArrayInit(&word->items, allocMem, owner);
    /* A fresh array holds its first items inline: no call needed to add part 0. */
    word->items.initItems[0] = &word->itext[0];
    word->items.count = 1;
}

/* Clears a word and gives it an allocator for parts beyond the fourth (null: none). */
static inline void lexInitWordItems(AllocMem allocMem, CodPointer owner, LangWord* word)
{
    memset(word, 0, sizeof(*word));
    word->tokenId = -1;
    objArrayInit(&word->items, allocMem, owner);
}

/* A new part slot; 4109 "name exceeding member limit %u" for a fifth part without an allocator. */
static inline CodResult lexNewItems(LangWord* word, LangText** item)
{
    ObjectArray* items = &word->items;
    LangText* slot;
    if (items->count < LEX_WORD_INLINE_ITEMS) {
        slot = &word->itext[items->count];
    } else if (items->allocMem == NULL) {
        COD_RAISE(ERR_OXS_LEXER_TOO_MANY_NAME_MEMBERS, "name exceeding member limit %u",
                  (CodUint32)LEX_WORD_INLINE_ITEMS);
        return -1;
    } else {
        CodPointer mem = NULL;
        if (items->allocMem(items->owner, (CodUint32)sizeof(LangText), &mem) != 0) {
            guardErrorCode();
            return -1;
        }
        slot = (LangText*)mem;
    }
    if (objArrayAdd(items, slot) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(slot, 0, sizeof(*slot));
    *item = slot;
    return 0;
}

/* Puts the current text back to the start of the word's part 0 (a bit string: at its B). */
static inline void lexRestore(Lexer* lexer, const LangWord* word)
{
    LangText* curr = lexCurrText(lexer);
    const CodChar* end = curr->value.str + curr->value.len;
    const CodChar* start = word->itext[0].value.str - (word->type == LWORD_BIT_STRING ? 1 : 0);
    if (start > end) {
        return; /* a word of another text: nothing to go back to */
    }
    curr->value.str = (CodChar*)start;
    curr->value.len = (CodUint32)(end - start);
    curr->pos = word->itext[0].pos;
    if (word->type == LWORD_RAW) {
        /* a raw word is recorded one column and one offset after its first byte */
        curr->pos.column--;
        curr->pos.offset--;
    }
}

static inline CodBool lexIsSplitChar(const Lexer* lexer, CodUint8 c)
{
    return lexer->compat != NULL ? lexer->compat->splitChars[c] : oxiIsSplitChar(c);
}

static inline CodBool lexIsEnclosureChar(const Lexer* lexer, CodChar c)
{
    if (lexer->compat != NULL && lexer->compat->enClosureChar != NULL) {
        return lexer->compat->enClosureChar(lexer->compat->handler, c);
    }
    return c == '"';
}

/* A quoted name: at least 3 bytes, the quoting character at both ends. */
static inline CodBool lexIsValidEnclosedText(const Lexer* lexer, const CodText* text)
{
    return text->len >= 3 && lexIsEnclosureChar(lexer, text->str[0]) &&
           lexIsEnclosureChar(lexer, text->str[text->len - 1]);
}

COD_EXTERN_C_END

#endif /* OXI_LEXER_H */
