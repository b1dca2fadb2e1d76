#ifndef VELA_BUFFEREDPUBLISHER_H
#define VELA_BUFFEREDPUBLISHER_H

#include <vela/ConnectorInfo.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/PublisherBase.h>

#include <plinth/PeriodicTaskBase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace RTC
{
  /*!
   * What the "new" and "periodic" publishers share: write only stores the
   * datum in the connector's buffer (under the buffer's own full policy)
   * and wakes a sending thread of the publisher's own, which hands what the
   * buffer holds to the consumer by the push policy of
   * "publisher.push_policy":
   *
   * - "all": every datum, oldest first, until the buffer is drained or a
   *   send fails;
   * - "fifo": the oldest datum;
   * - "skip": every ("publisher.skip_count" + 1)-th datum, counted across
   *   passes;
   * - "new" (the default, and what an unknown word gives): the newest
   *   datum; older ones are passed over.
   *
   * A datum whose send fails stays in the buffer for the next pass (but
   * under "skip", which moves on). The sending thread is a task of the
   * periodic task factory ("thread_type"); it waits on this publisher's
   * own condition, so that a wake-up is never lost and the destructor ends
   * it at once, between two data.
   *
   * Threads and locks: write runs on the writer's thread, the passes on the
   * sending thread; they meet in the buffer, whose locks serialise them,
   * and in m_wakeMutex, which guards only the wake-up state and is never
   * held across a call to the consumer or to a listener. lastResult, the
   * result of the last pass, is atomic. The consumer, the buffer and the
   * listeners are set before the first write and not changed afterwards.
   * Listeners of a pass run on the sending thread and must not disconnect
   * their own connection (that would delete the publisher under them).
   */
  class VELA_API BufferedPublisher : public PublisherBase
  {
  public:
    enum PushPolicy
    {
      ALL = 0,
      FIFO = 1,
      SKIP = 2,
      NEW = 3
    };

    //! Ends the sending thread (a pass under way finishes its current
    //! send) and joins it; consumer and buffer stay the connector's.
    ~BufferedPublisher() override;

    //! Reads the push policy and makes and starts the sending thread;
    //! INVALID_ARGS when no thread can be had (or, periodic, no rate).
    Enum init(plinth::Properties& prop) override;
    Enum setConsumer(InPortConsumer* consumer) override;
    Enum setBuffer(BufferBase<cdrMemoryStream>* buffer) override;
    Enum setListener(ConnectorInfo& info, ConnectorListeners* listeners) override;
    /*!
     * Stores the datum and wakes the sending thread. sec and usec 0 (what
     * the output connector passes) let the buffer apply its own full
     * policy; other values are a time-out for room. The result is what the
     * buffer did: a stored datum is PORT_OK, also while the receiver
     * reports itself full. After a lost connection nothing is stored and
     * CONNECTION_LOST is returned.
     */
    Enum write(const cdrMemoryStream& data, unsigned long sec, unsigned long usec) override;
    bool isActive() override;

    //! One sending pass, when there is one to make; the sending thread's
    //! body.
    int svc();

    //! The rates ("publisher.push_rate") a periodic publisher takes, in
    //! passes per second: a period from 1 microsecond to 1,000 seconds.
    static constexpr double MIN_PUSH_RATE = 0.001;
    static constexpr double MAX_PUSH_RATE = 1e6;

    //! Whether the caller is the sending thread.
    bool sendsOnThisThread() const { return m_sender.load() == std::this_thread::get_id(); }

    PushPolicy pushPolicy() const { return m_pushPolicy; }
    int skipCount() const { return m_skipCount; }

  protected:
    //! periodic: one pass per period while active; otherwise one pass
    //! after writes.
    BufferedPublisher(const char* loggerName, bool periodic);

    //! Periodic: lets the sending thread make its passes, or stops it
    //! before the next one.
    void resume();
    void suspend();

    Logger logger;
    InPortConsumer* consumer;
    BufferBase<cdrMemoryStream>* buffer;
    ConnectorInfo connectorInfo;
    plinth::PeriodicTaskBase* task;
    ConnectorListeners* listeners;
    std::atomic<Enum> lastResult;
    std::atomic<bool> active;

  private:
    void setPushPolicy(const plinth::Properties& prop);
    bool createTask(const plinth::Properties& prop);
    //! The period of the periodic publisher from its rate; false, logged,
    //! without a usable rate (none, not above 0, or outside
    //! MIN_PUSH_RATE..MAX_PUSH_RATE).
    bool readRate(const plinth::Properties& prop);
    void giveBackTask();

    //! Waits until a pass is due; false when the publisher is closing.
    bool waitForPass();
    Enum pass();
    Enum pushAll();
    Enum pushFifo();
    Enum pushSkip();
    Enum pushNew();
    //! Sends the datum at the read position (left where it is); sent
    //! tells which element went.
    Enum sendOne(const cdrMemoryStream*& sent);
    //! Moves past the datum just sent, unless the writer's overwrite has
    //! already moved the read position past it.
    void consumeSent(const cdrMemoryStream* sent);
    //! Periodic: an empty buffer ends the pass, with its events.
    bool bufferIsEmpty();

    Enum convertReturn(BufferStatus::Enum status, const cdrMemoryStream& data);
    Enum invokeListener(Enum status, const cdrMemoryStream& data);

    const bool m_periodic;
    PushPolicy m_pushPolicy;
    int m_skipCount;
    int m_leftSkip; //!< sending thread only

    //! Guards the wake-up state below.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_pending;               //!< new: written since the last pass began
    bool m_running;               //!< periodic: passes are due every period
    bool m_closing;               //!< the destructor wants the thread to end
    std::atomic<bool> m_stopping; //!< as m_closing, read by the passes' loops
    std::chrono::steady_clock::duration m_period;
    std::chrono::steady_clock::time_point m_nextPass;
    //! The sending thread, once it ran.
    std::atomic<std::thread::id> m_sender{};
  };
}

#endif
