// Reading a book's tables ahead, on a read-only connection and a thread of
// their own, while the book's own connection goes on with other work. The
// second connection sees what is committed: it suits tables that the work on
// the book's connection does not write, inside a transaction begun outside
// any other. A book without a file of its own cannot be read so.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "db/book.h"
#include "db/database.h"
#include "result.h"

namespace qm {

template <class T>
class BookReadAhead {
  public:
    // Starts read on a new read-only connection to the book's file, handed
    // over as a Book with only its connection and path set. None for a book
    // without a file, or when no thread can be started.
    static std::unique_ptr<BookReadAhead> start(const Book& book,
                                                std::function<Result<T>(Book&)> read) {
        if (book.path.empty()) return nullptr;
        std::unique_ptr<BookReadAhead> ahead(new BookReadAhead());
        auto run = [path = book.path, read = std::move(read)]() -> Result<T> {
            auto db = Database::open(path, OPEN_READ_ONLY_FLAGS | SQLITE_OPEN_NOMUTEX);
            if (!db) return fail(std::move(db).error());
            Book reader{std::move(*db), path, {}, {}, {}, false, {}};
            return read(reader);
        };
        try {
            ahead->result_ = std::async(std::launch::async, std::move(run));
        } catch (const std::system_error&) {
            return nullptr;
        }
        return ahead;
    }

    BookReadAhead(const BookReadAhead&) = delete;
    BookReadAhead& operator=(const BookReadAhead&) = delete;
    // Waits for the reading, which holds its connection open until done.
    ~BookReadAhead() {
        if (result_.valid()) result_.wait();
    }

    // Waits for what was read, or why it could not be; once only.
    Result<T> take() { return result_.get(); }

  private:
    BookReadAhead() = default;
    std::future<Result<T>> result_;
};

}  // namespace qm
