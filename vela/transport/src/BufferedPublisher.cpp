/*
 * Passes data from a writer's thread to a consumer through a buffer, with a task thread doing the
 * sending. write() stores a datum and wakes the thread; there svc() waits for its next pass, sends
 * what the push policy selects and stores the outcome in lastResult, which the next write() reads
 * to refuse or go on. The thread wakes either on writes or once per period, as fixed at
 * construction. m_wakeMutex guards the flags behind the wait, and is not held while sending.
 * Consumer, buffer and listeners must be set before write() accepts data, and init() must have
 * succeeded before anything is sent.
 */
#include <vela/ConnectorListener.h>
#include <vela/detail/BufferedPublisher.h>
#include <vela/detail/InPortConsumer.h>

#include <plinth/Factory.h>
#include <plinth/StringUtil.h>

#include <string>

namespace RTC
{
  namespace
  {
    typedef plinth::GlobalFactory<plinth::PeriodicTaskBase> TaskFactory;
  }

  // No thread exists until init(). lastResult starts as PORT_OK so that the first write() is not
  // turned away on account of a send that never happened.
  BufferedPublisher::BufferedPublisher(const char* loggerName, bool periodic)
    : logger(loggerName),
      consumer(nullptr),
      buffer(nullptr),
      task(nullptr),
      listeners(nullptr),
      lastResult(PORT_OK),
      active(false),
      m_periodic(periodic),
      m_pushPolicy(NEW),
      m_skipCount(0),
      m_leftSkip(0),
      m_pending(false),
      m_running(false),
      m_closing(false),
      m_stopping(false),
      m_period(std::chrono::steady_clock::duration::zero()),
      m_nextPass()
  {
  }

  BufferedPublisher::~BufferedPublisher()
  {
    if (task != nullptr)
      {
        {
          // The flag changes under the mutex so that a thread which has just tested it cannot go
          // to sleep after the notify and miss it.
          std::lock_guard<std::mutex> lock(m_wakeMutex);
          m_closing = true;
        }
        // Read by pushAll() without the mutex, so a long drain ends after the datum in hand
        // instead of emptying the buffer first.
        m_stopping = true;
        task->finalize();
        m_wake.notify_all();
        if (m_periodic)
          {
            RTC_PARANOID(logger, "task finalized.");
          }
        // The task's deletion joins its thread.
        giveBackTask();
        RTC_PARANOID(logger, "task deleted.");
      }
    // Cleared only after the thread is gone, because a pass still running would use both. The
    // objects themselves are not deleted here.
    consumer = nullptr;
    buffer = nullptr;
  }

  // The policy is set before the task because the thread may run as soon as createTask() activates
  // it. A repeated init() changes the policy and skip count but keeps the existing thread, its
  // period and its measurement settings.
  DataPortStatus::Enum BufferedPublisher::init(plinth::Properties& prop)
  {
    RTC_TRACE(logger, "init()");
    RTC_DEBUG_STR(logger, prop);
    setPushPolicy(prop);
    return createTask(prop) ? PORT_OK : INVALID_ARGS;
  }

  // Bad values do not make init() fail: an unknown policy is logged and becomes NEW, and an
  // unreadable or negative skip count is logged and becomes 0. With a count of 0, pushSkip()
  // leaves out nothing.
  void BufferedPublisher::setPushPolicy(const plinth::Properties& prop)
  {
    std::string policy = prop.getProperty("publisher.push_policy", "new");
    RTC_DEBUG(logger, "push_policy: %s", policy.c_str());
    plinth::normalize(policy);
    if (policy == "all")
      {
        m_pushPolicy = ALL;
      }
    else if (policy == "fifo")
      {
        m_pushPolicy = FIFO;
      }
    else if (policy == "skip")
      {
        m_pushPolicy = SKIP;
      }
    else if (policy == "new")
      {
        m_pushPolicy = NEW;
      }
    else
      {
        RTC_ERROR(logger, "invalid push_policy value: %s", policy.c_str());
        m_pushPolicy = NEW;
      }

    const std::string skip = prop.getProperty("publisher.skip_count", "0");
    RTC_DEBUG(logger, "skip_count: %s", skip.c_str());
    int count = 0;
    if (!plinth::stringTo(count, skip.c_str()))
      {
        RTC_ERROR(logger, "invalid skip_count value: %s", skip.c_str());
        count = 0;
      }
    else if (count < 0)
      {
        RTC_ERROR(logger, "invalid skip_count value: %d", count);
        count = 0;
      }
    m_skipCount = count;
  }

  // Everything the thread reads, m_period included, is in place before activate(). Each failure
  // after the task's creation gives it back and leaves the pointer null, so a later init() can try
  // again.
  bool BufferedPublisher::createTask(const plinth::Properties& prop)
  {
    if (task != nullptr)
      {
        return true; // made by an earlier init
      }
    TaskFactory& factory = TaskFactory::instance();
    RTC_DEBUG(logger, "available task types: %s",
              plinth::flatten(factory.getIdentifiers()).c_str());
    const std::string type = prop.getProperty("thread_type", "default");
    task = factory.createObject(type);
    if (task == nullptr)
      {
        RTC_ERROR(logger, "Task creation failed: %s", type.c_str());
        return false;
      }
    task->setTask(this, &BufferedPublisher::svc);
    RTC_PARANOID(logger, "Task creation succeeded.");

    if (m_periodic && !readRate(prop))
      {
        giveBackTask();
        return false;
      }
    // The task runs svc back to back: svc itself waits for its next pass
    // (a write, or the period), so that the wait can end at once.
    task->setPeriod(0.0);

    task->executionMeasure(
      plinth::toBool(prop.getProperty("measurement.exec_time"), "enable", "disable", true));
    // The measurement counts are optional: if the text does not parse, the task keeps the count it
    // already has.
    int count = 0;
    if (plinth::stringTo(count, prop.getProperty("measurement.exec_count").c_str()))
      {
        task->executionMeasureCount(count);
      }
    task->periodicMeasure(
      plinth::toBool(prop.getProperty("measurement.period_time"), "enable", "disable", true));
    if (plinth::stringTo(count, prop.getProperty("measurement.period_count").c_str()))
      {
        task->periodicMeasureCount(count);
      }

    if (task->activate() != 0)
      {
        RTC_ERROR(logger, "Task creation failed: %s", type.c_str());
        giveBackTask();
        return false;
      }
    return true;
  }

  // publisher.push_rate is tried first, and push_rate only if the first does not parse. m_period
  // is written only when the rate is accepted.
  bool BufferedPublisher::readRate(const plinth::Properties& prop)
  {
    double rate = 0.0;
    if (!plinth::stringTo(rate, prop.getProperty("publisher.push_rate").c_str()) &&
        !plinth::stringTo(rate, prop.getProperty("push_rate").c_str()))
      {
        RTC_ERROR(logger, "publisher.push_rate/push_rate were not found.");
        return false;
      }
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(rate > 0.0))
      {
        RTC_ERROR(logger, "invalid period: %f [s]", rate);
        return false;
      }
    // The rate comes from a peer's connector profile: a period too long to
    // matter or too short to keep (down to none once rounded) is refused,
    // not run as a thread that never sleeps.
    if (!(rate >= MIN_PUSH_RATE && rate <= MAX_PUSH_RATE))
      {
        RTC_ERROR(logger, "invalid push_rate: %g [Hz]: a rate is from %g to %g", rate,
                  MIN_PUSH_RATE, MAX_PUSH_RATE);
        return false;
      }
    // The rate is in Hz and the period is its inverse: 100 Hz gives 1 / 100 = 0.01 s, or 10 ms,
    // cut to whole clock ticks.
    m_period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate));
    return true;
  }

  // The task goes back to the factory that made it. Resetting the pointer makes a second call
  // harmless and lets createTask() build a new task.
  void BufferedPublisher::giveBackTask()
  {
    if (task != nullptr)
      {
        TaskFactory::instance().deleteObject(task);
        task = nullptr;
      }
  }

  DataPortStatus::Enum BufferedPublisher::setConsumer(InPortConsumer* consumer_)
  {
    RTC_TRACE(logger, "setConsumer()");
    if (consumer_ == nullptr)
      {
        RTC_ERROR(logger, "setConsumer(consumer = 0): invalid argument.");
        return INVALID_ARGS;
      }
    consumer = consumer_;
    return PORT_OK;
  }

  DataPortStatus::Enum BufferedPublisher::setBuffer(BufferBase<cdrMemoryStream>* buffer_)
  {
    RTC_TRACE(logger, "setBuffer()");
    if (buffer_ == nullptr)
      {
        RTC_ERROR(logger, "setBuffer(buffer == 0): invalid argument");
        return INVALID_ARGS;
      }
    buffer = buffer_;
    return PORT_OK;
  }

  DataPortStatus::Enum BufferedPublisher::setListener(ConnectorInfo& info,
                                                      ConnectorListeners* listeners_)
  {
    RTC_TRACE(logger, "setListeners()");
    if (listeners_ == nullptr)
      {
        RTC_ERROR(logger, "setListeners(listeners == 0): invalid argument");
        return INVALID_ARGS;
      }
    connectorInfo = info;
    listeners = listeners_;
    return PORT_OK;
  }

  // Returns the outcome of storing the datum, not of sending it; a send failure shows up only in a
  // later call, through lastResult. The time-out's microseconds are multiplied by 1000 for the
  // buffer, so 250000 becomes 250000000.
  DataPortStatus::Enum BufferedPublisher::write(const cdrMemoryStream& data, unsigned long sec,
                                                unsigned long usec)
  {
    RTC_PARANOID(logger, "write()");
    if (consumer == nullptr || buffer == nullptr || listeners == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    // Read once, so that all the decisions in this call rest on the same value even if the thread
    // finishes a pass meanwhile.
    const Enum last = lastResult.load();
    if (last == CONNECTION_LOST)
      {
        RTC_DEBUG(logger, "write(): connection lost.");
        return CONNECTION_LOST;
      }
    // Only logged: the datum is still offered to the buffer, whose own result is what the caller
    // gets.
    if (last == SEND_FULL)
      {
        RTC_DEBUG(logger, "write(): InPort buffer is full.");
      }

    // Notified before the attempt, so listeners hear of data that the buffer may then refuse.
    listeners->dataListeners[ON_BUFFER_WRITE].notify(connectorInfo, data);
    // No time-out given: the buffer's own full policy decides.
    const BufferStatus::Enum result =
      (sec == 0 && usec == 0)
        ? buffer->write(data, -1, -1)
        : buffer->write(data, static_cast<long>(sec), static_cast<long>(usec % 1000000) * 1000);
    if (!m_periodic)
      {
        {
          // The flag is set whatever the buffer answered, so even a write that met a full buffer
          // triggers a pass, which can retry data left by a failed send. It is a flag and not a
          // count: several writes before the thread wakes share one pass.
          std::lock_guard<std::mutex> lock(m_wakeMutex);
          m_pending = true;
        }
        m_wake.notify_one();
      }
    RTC_DEBUG(logger, "%s = write()", BufferStatus::toString(result));
    // While the receiver is full the periodic thread keeps its pace and is
    // not woken by writes.
    if (m_periodic && last != SEND_FULL)
      {
        resume();
      }
    return convertReturn(result, data);
  }

  bool BufferedPublisher::isActive()
  {
    return active;
  }

  // Matters only in periodic mode, where waitForPass() holds the thread until m_running is set.
  // Calling it while already running does not shorten the period, since the woken thread checks
  // m_nextPass again.
  void BufferedPublisher::resume()
  {
    {
      std::lock_guard<std::mutex> lock(m_wakeMutex);
      m_running = true;
    }
    m_wake.notify_one();
  }

  // Does not interrupt a pass under way; the thread sees the change when it next looks at
  // m_running. A later periodic write() resumes it, unless the last result was SEND_FULL.
  void BufferedPublisher::suspend()
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_running = false;
  }

  int BufferedPublisher::svc()
  {
    if (m_sender.load(std::memory_order_relaxed) != std::this_thread::get_id())
      {
        m_sender.store(std::this_thread::get_id());
      }
    if (!waitForPass())
      {
        return 0;
      }
    const Enum result = pass();
    // Stored only after pass() returns, so code inside a pass that reads lastResult sees the
    // outcome of the pass before.
    lastResult = result;
    // Data written while the pass was sending get a pass of their own, as
    // does what a successful pass left (fifo sends one datum a pass); a
    // failed send waits for the next write.
    if (!m_periodic && result == PORT_OK && buffer != nullptr && !buffer->empty())
      {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_pending = true;
      }
    return 0;
  }

  // Returns true when a pass is due and false only on closing. The lock is released on return, so
  // a slow send does not block write() at the mutex.
  bool BufferedPublisher::waitForPass()
  {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    if (!m_periodic)
      {
        m_wake.wait(lock, [this] { return m_pending || m_closing; });
        if (m_closing)
          {
            return false;
          }
        // Cleared before the pass, not after it, so that a write arriving during the send sets it
        // again and is not lost.
        m_pending = false;
        return true;
      }
    // One pass per period, measured from the start of one pass to the
    // start of the next; a pass that overran its period is followed at
    // once.
    for (;;)
      {
        if (m_closing)
          {
            return false;
          }
        if (!m_running)
          {
            // Waits without a condition of its own: after any wake-up, spurious ones included, the
            // loop tests closing and running again.
            m_wake.wait(lock);
            continue;
          }
        const auto now = std::chrono::steady_clock::now();
        if (now >= m_nextPass)
          {
            // Counted from now, not from the missed deadline. With a 10 ms period, a pass starting
            // at 100 ms sets 110; if it lasts until 125, the next starts at once and sets 135, and
            // the missed turns are not made up.
            m_nextPass = now + m_period;
            return true;
          }
        m_wake.wait_until(lock, m_nextPass);
      }
  }

  DataPortStatus::Enum BufferedPublisher::pass()
  {
    if (consumer == nullptr || buffer == nullptr || listeners == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    if (m_periodic)
      {
        if (bufferIsEmpty())
          {
            return BUFFER_EMPTY;
          }
      }
    else if (buffer->empty())
      {
        // Everything was sent by the pass before: nothing to do, and
        // nothing to report.
        return lastResult.load();
      }
    switch (m_pushPolicy)
      {
      case ALL:
        return pushAll();
      case FIFO:
        return pushFifo();
      case SKIP:
        return pushSkip();
      case NEW:
      default:
        return pushNew();
      }
  }

  // More than a query: both empty events fire on every periodic pass that finds nothing to send.
  bool BufferedPublisher::bufferIsEmpty()
  {
    // Once the buffer is drained nothing is sent again: the datum sent
    // last went already.
    if (!buffer->empty())
      {
        return false;
      }
    RTC_DEBUG(logger, "buffer empty");
    listeners->eventListeners[ON_BUFFER_EMPTY].notify(connectorInfo);
    listeners->eventListeners[ON_SENDER_EMPTY].notify(connectorInfo);
    return true;
  }

  // Does not move the read position. After PORT_OK the caller must hand the pointer in sent to
  // consumeSent(); after a failure the datum stays in the buffer for another try.
  DataPortStatus::Enum BufferedPublisher::sendOne(const cdrMemoryStream*& sent)
  {
    // The element is lent: sent in place, not copied, and not reused by
    // the writer until the read position moves.
    const cdrMemoryStream& datum = buffer->get();
    sent = &datum;
    listeners->dataListeners[ON_BUFFER_READ].notify(connectorInfo, datum);
    listeners->dataListeners[ON_SEND].notify(connectorInfo, datum);
    const Enum result = consumer->put(datum);
    if (result != PORT_OK)
      {
        RTC_DEBUG(logger, "%s = consumer.put()", DataPortStatus::toString(result));
        return invokeListener(result, datum);
      }
    listeners->dataListeners[ON_RECEIVED].notify(connectorInfo, datum);
    return PORT_OK;
  }

  void BufferedPublisher::consumeSent(const cdrMemoryStream* sent)
  {
    // The read position may have moved while the datum was being sent. Advancing regardless would
    // then drop a different datum that was never sent.
    if (buffer->rptr(0) == sent)
      {
        buffer->advanceRptr(1);
      }
  }

  // Stops at the first failure with the failed datum still at the head, so order is kept. Data
  // written during the loop are sent in the same pass, as readable() is asked anew each time.
  DataPortStatus::Enum BufferedPublisher::pushAll()
  {
    RTC_TRACE(logger, "pushAll()");
    while (buffer->readable() > 0 && !m_stopping)
      {
        const cdrMemoryStream* sent = nullptr;
        const Enum result = sendOne(sent);
        if (result != PORT_OK)
          {
            return result;
          }
        consumeSent(sent);
      }
    return PORT_OK;
  }

  // Sends one datum per pass, so in periodic mode the backlog shrinks by at most one each period;
  // otherwise svc() arranges a further pass after a success.
  DataPortStatus::Enum BufferedPublisher::pushFifo()
  {
    RTC_TRACE(logger, "pushFifo()");
    const cdrMemoryStream* sent = nullptr;
    const Enum result = sendOne(sent);
    if (result == PORT_OK)
      {
        consumeSent(sent);
      }
    return result;
  }

  DataPortStatus::Enum BufferedPublisher::pushNew()
  {
    RTC_TRACE(logger, "pushNew()");
    // With 5 readable, 4 are passed over and the fifth is sent; with 1, nothing is skipped. The
    // older data are gone even if the send then fails, while the newest stays.
    const long older = static_cast<long>(buffer->readable()) - 1;
    if (older > 0)
      {
        buffer->advanceRptr(older);
      }
    const cdrMemoryStream* sent = nullptr;
    const Enum result = sendOne(sent);
    if (result == PORT_OK)
      {
        consumeSent(sent);
      }
    return result;
  }

  // Sends one datum in every m_skipCount + 1 and carries the count across passes in m_leftSkip.
  // With a skip count of 2 and 7 readable, every is 3 and turns is 2: the steps 2 and 3 lead to
  // the third and sixth datum, and 7 % 3 = 1 is carried over. The next pass therefore starts with
  // a step of 2 - 1 = 1 and sends the ninth.
  DataPortStatus::Enum BufferedPublisher::pushSkip()
  {
    RTC_TRACE(logger, "pushSkip()");
    const long every = static_cast<long>(m_skipCount) + 1;
    const long counted = static_cast<long>(buffer->readable());
    const long seen = counted + m_leftSkip;
    const long turns = seen / every;
    long step = m_skipCount - m_leftSkip;
    long advanced = 0;
    for (long turn = 0; turn < turns; ++turn)
      {
        buffer->advanceRptr(step);
        const cdrMemoryStream* sent = nullptr;
        const Enum result = sendOne(sent);
        if (result != PORT_OK)
          {
            // Undoes this turn's step. When the first turn fails, m_leftSkip is also unchanged, so
            // the next pass counts from the same start.
            buffer->advanceRptr(-step);
            return result;
          }
        advanced += step;
        // The first step is shortened by what was carried over; later ones start on the datum just
        // sent, so they need the full distance.
        step = every;
      }
    // Past the rest, the datum sent last included.
    if (m_periodic)
      {
        // Only data counted at the start are passed, so those written meanwhile stay for the next
        // pass. In the example above, 7 - 5 = 2 passes the sixth, already sent, and the seventh.
        buffer->advanceRptr(counted - advanced);
      }
    else
      {
        buffer->advanceRptr(static_cast<long>(buffer->readable()));
      }
    if (m_periodic || turns == 0 || lastResult.load() == PORT_OK)
      {
        m_leftSkip = static_cast<int>(seen % every);
      }
    else
      {
        m_leftSkip = 0;
      }
    return PORT_OK;
  }

  // Runs on the writer's thread and notifies listeners only for a full buffer or a time-out; other
  // results are just translated.
  DataPortStatus::Enum BufferedPublisher::convertReturn(BufferStatus::Enum status,
                                                        const cdrMemoryStream& data)
  {
    switch (status)
      {
      case BufferStatus::BUFFER_FULL:
        listeners->dataListeners[ON_BUFFER_FULL].notify(connectorInfo, data);
        break;
      case BufferStatus::TIMEOUT:
        listeners->dataListeners[ON_BUFFER_WRITE_TIMEOUT].notify(connectorInfo, data);
        break;
      default:
        break;
      }
    return fromBufferWrite(status);
  }

  // Runs within a pass, after a failed put. SEND_FULL and CONNECTION_LOST must come through
  // unchanged because write() tests lastResult for them; a status not named here becomes
  // PORT_ERROR.
  DataPortStatus::Enum BufferedPublisher::invokeListener(Enum status, const cdrMemoryStream& data)
  {
    switch (status)
      {
      case SEND_FULL:
        listeners->dataListeners[ON_RECEIVER_FULL].notify(connectorInfo, data);
        return SEND_FULL;
      case SEND_TIMEOUT:
        listeners->dataListeners[ON_RECEIVER_TIMEOUT].notify(connectorInfo, data);
        return SEND_TIMEOUT;
      case CONNECTION_LOST:
      case UNKNOWN_ERROR:
        listeners->dataListeners[ON_RECEIVER_ERROR].notify(connectorInfo, data);
        return status;
      default:
        listeners->dataListeners[ON_RECEIVER_ERROR].notify(connectorInfo, data);
        return PORT_ERROR;
      }
  }
}
