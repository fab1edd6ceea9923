/*
 * Ties a database transaction to a scope: construction begins it and destruction rolls it back
 * unless commit() ran first.
 */
#pragma once

#include "db/hsyncdatabase.h"

namespace HDao {

// One unit of writes: committed by commit(), rolled back otherwise.
class HSyncDatabase::Transaction
{
public:
    explicit Transaction(HSyncDatabase &database)
        : m_database(database)
        , m_active(database.beginTransaction())
    {
    }
    ~Transaction()
    {
        if (m_active)
            m_database.endTransaction(false);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool isActive() const { return m_active; }
    bool commit()
    {
        if (!m_active)
            return false;
        // Cleared before ending the transaction, so the destructor does not end it a second time,
        // even when the commit fails.
        m_active = false;
        return m_database.endTransaction(true);
    }

private:
    HSyncDatabase &m_database;
    bool m_active;
};

} // namespace HDao
