/*
 * Reads, writes and deletes one password entry in the platform keychain through QtKeychain jobs.
 * Each call makes a job for this store's entry name, connects a callback to its finished signal
 * and only then starts it, so no result can be missed. The callbacks capture the caller's function
 * but not the store, so an answer may arrive after the store is gone.
 */
#include "app/obs/KeychainPasswordStore.h"

#include <qt6keychain/keychain.h>

namespace tg {

namespace {

const QString service = QStringLiteral("Tallyglass");
const QString key = QStringLiteral("obs-websocket password");

template <class Job>
Job* job(const QString& entry) {
    auto* made = new Job(service); // deletes itself once finished
    made->setKey(entry);
    // With no usable keychain the job ends in an error instead of writing plain text, and load and
    // save pass that on.
    made->setInsecureFallback(false);
    return made;
}

} // namespace

// An id of "b" gives the entry "obs-websocket password (b)"; an empty id gives the bare name.
KeychainPasswordStore::KeychainPasswordStore(std::string outputID)
    : key_(outputID.empty() ? key : key + QStringLiteral(" (") + QString::fromStdString(outputID) + QLatin1Char(')')) {}

std::shared_ptr<ObsPasswordStore> KeychainPasswordStore::forOutput(const std::string& outputID) {
    return std::make_shared<KeychainPasswordStore>(outputID);
}

void KeychainPasswordStore::load(Loaded done) {
    auto* reading = job<QKeychain::ReadPasswordJob>(key_);
    QObject::connect(reading, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
        const auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
        switch (read->error()) {
        case QKeychain::NoError: done(read->textData().toStdString(), true); break;
        // Nothing stored still means the keychain answered, so the second argument stays true.
        case QKeychain::EntryNotFound: done(std::nullopt, true); break;
        default: done(std::nullopt, false); break;
        }
    });
    reading->start();
}

void KeychainPasswordStore::save(const std::string& password, Saved done) {
    QKeychain::Job* writing = nullptr;
    if (password.empty()) {
        writing = job<QKeychain::DeletePasswordJob>(key_);
    } else {
        auto* write = job<QKeychain::WritePasswordJob>(key_);
        write->setTextData(QString::fromStdString(password));
        writing = write;
    }
    // Worked out now because password is a reference that may be gone when the job finishes.
    const bool removing = password.empty();
    QObject::connect(writing, &QKeychain::Job::finished, [done = std::move(done), removing](QKeychain::Job* finished) {
        const auto error = finished->error();
        // Removing an entry that does not exist counts as success: nothing is stored either way.
        done(error == QKeychain::NoError || (removing && error == QKeychain::EntryNotFound));
    });
    writing->start();
}

} // namespace tg
