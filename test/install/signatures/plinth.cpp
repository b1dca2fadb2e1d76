// The portability layer's public signatures as component authors and
// programs use them: each member is taken with its exact type, so a
// changed parameter, result, const or namespace fails to compile here.
// Compiled only; nothing here runs.

#include <plinth/Allocator.h>
#include <plinth/Condition.h>
#include <plinth/Crc.h>
#include <plinth/DynamicLib.h>
#include <plinth/Endpoint.h>
#include <plinth/Factory.h>
#include <plinth/FileList.h>
#include <plinth/GetOpt.h>
#include <plinth/Guard.h>
#include <plinth/Listener.h>
#include <plinth/Logstream.h>
#include <plinth/Mutex.h>
#include <plinth/PeriodicTask.h>
#include <plinth/Process.h>
#include <plinth/Properties.h>
#include <plinth/Singleton.h>
#include <plinth/StringUtil.h>
#include <plinth/SystemInfo.h>
#include <plinth/Task.h>
#include <plinth/TaskFunc.h>
#include <plinth/Time.h>
#include <plinth/TimeMeasure.h>
#include <plinth/TimeValue.h>
#include <plinth/Timer.h>
#include <plinth/UUID.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace signatures
{
  using plinth::Properties;
  using Strings = std::vector<std::string>;

  // A member is pinned by storing its address in a pointer whose type is spelled out, and that
  // type also picks the overload when a name has several. Dropping a const or changing a result
  // therefore stops the build. Default arguments are not part of a function's type, so they are
  // checked by calls and constructors that leave the argument out.
  void properties(std::istream& in, std::ostream& out)
  {
    // Constructors with their defaults.
    Properties empty;
    Properties named("name");
    Properties valued("name", "value");
    // The array decays to a pointer, so its length is lost on the way into a constructor. The
    // first use below needs a form callable without a count; the second passes 4, the number of
    // pointers in the array.
    const char* const spec[] = {"implementation_id", "Author", "", ""};
    Properties fromSpec(spec);
    Properties fromSpecCounted(spec, 4);
    std::map<std::string, std::string> defaults;
    Properties fromMap(defaults);
    Properties copy(valued);

    [[maybe_unused]] const std::string& (Properties::*getProperty1)(const std::string&) const =
      &Properties::getProperty;
    [[maybe_unused]] const std::string& (Properties::*getProperty2)(const std::string&,
                                                                    const std::string&) const =
      &Properties::getProperty;
    [[maybe_unused]] const std::string& (Properties::*getDefault)(const std::string&) const =
      &Properties::getDefault;
    // This form returns a constant reference, so a Properties held as const can be read but not
    // assigned through. The non-const form, taken further down as index, returns a plain
    // reference, which is what lets a caller write prop["key"] = "value".
    [[maybe_unused]] const std::string& (Properties::*indexConst)(const std::string&) const =
      &Properties::operator[];
    // A constant member returning a pointer to non-const: a caller that holds a const Properties
    // still receives a node it may modify. Constness of the object does not reach its nodes.
    [[maybe_unused]] Properties* (Properties::*findNode)(const std::string&) const =
      &Properties::findNode;
    // The result is a node pointer and not a bool, so it works as a condition, with null as false,
    // and also gives access to the node.
    [[maybe_unused]] Properties* (Properties::*hasKey)(const char*) const = &Properties::hasKey;
    [[maybe_unused]] Strings (Properties::*propertyNames)() const = &Properties::propertyNames;
    [[maybe_unused]] int (Properties::*size)() const = &Properties::size;
    [[maybe_unused]] const std::vector<Properties*>& (Properties::*getLeaf)() const =
      &Properties::getLeaf;
    [[maybe_unused]] const char* (Properties::*getName)() const = &Properties::getName;
    [[maybe_unused]] std::string (
      Properties::*setProperty)(const std::string&, const std::string&) = &Properties::setProperty;
    [[maybe_unused]] std::string (Properties::*setDefault)(const std::string&, const std::string&) =
      &Properties::setDefault;
    // An array parameter is adjusted to a pointer, so this equals a type taking const char*
    // const*. The long must be named here, while the call below omits it and so checks its
    // default.
    [[maybe_unused]] void (Properties::*setDefaults)(const char* const[], long) =
      &Properties::setDefaults;
    [[maybe_unused]] std::string& (Properties::*index)(const std::string&) =
      &Properties::operator[];
    [[maybe_unused]] Properties& (Properties::*getNode)(const std::string&) = &Properties::getNode;
    [[maybe_unused]] bool (Properties::*createNode)(const std::string&) = &Properties::createNode;
    [[maybe_unused]] Properties* (Properties::*removeNode)(const char*) = &Properties::removeNode;
    [[maybe_unused]] void (Properties::*clear)() = &Properties::clear;
    [[maybe_unused]] Properties& (Properties::*assign)(const Properties&) = &Properties::operator=;
    [[maybe_unused]] Properties& (Properties::*merge)(const Properties&) = &Properties::operator<<;
    [[maybe_unused]] void (Properties::*load)(std::istream&) = &Properties::load;

    // Text form: called as authors call them.
    fromSpec.setDefaults(spec);
    // Plain calls check less than the pointers do: arguments may convert, as the literal does, and
    // a result of any type is accepted and dropped.
    copy.load(in);
    copy.store(out, "header");
    copy.save(out, "header");
    copy.list(out);
    // The qualified name searches namespace plinth only, so an inserter moved to the global
    // namespace or defined solely as a friend inside the class would no longer be found.
    [[maybe_unused]] std::ostream& (*dump)(std::ostream&, const Properties&) = &plinth::operator<<;
    [[maybe_unused]] std::string (*indent)(int) = &plinth::indent;
  }

  void strings()
  {
    // With a void result and a non-const reference, the caller's own string is the only place for
    // the outcome. A literal or a temporary cannot be passed.
    [[maybe_unused]] void (*toUpper)(std::string&) = &plinth::toUpper;
    [[maybe_unused]] void (*toLower)(std::string&) = &plinth::toLower;
    [[maybe_unused]] std::string (*normalize)(std::string&) = &plinth::normalize;
    [[maybe_unused]] void (*eraseBlank)(std::string&) = &plinth::eraseBlank;
    [[maybe_unused]] void (*eraseHeadBlank)(std::string&) = &plinth::eraseHeadBlank;
    [[maybe_unused]] void (*eraseTailBlank)(std::string&) = &plinth::eraseTailBlank;
    [[maybe_unused]] void (*eraseBothEndsBlank)(std::string&) = &plinth::eraseBothEndsBlank;
    [[maybe_unused]] bool (*isEscaped)(const std::string&, std::size_t) = &plinth::isEscaped;
    // Taken by value, so the function works on a copy, the caller's string stays as it was, and
    // literals are accepted too.
    [[maybe_unused]] std::string (*escape)(std::string) = &plinth::escape;
    [[maybe_unused]] std::string (*unescape)(std::string) = &plinth::unescape;
    [[maybe_unused]] int (*getlinePortable)(std::istream&, std::string&) = &plinth::getlinePortable;
    [[maybe_unused]] unsigned int (*replaceString)(std::string&, std::string, std::string) =
      &plinth::replaceString;
    [[maybe_unused]] Strings (*split)(const std::string&, const std::string&, bool) =
      &plinth::split;
    [[maybe_unused]] bool (*toBool)(std::string, std::string, std::string, bool) = &plinth::toBool;
    [[maybe_unused]] bool (*includesList)(const Strings&, std::string, bool) = &plinth::includes;
    [[maybe_unused]] bool (*includesText)(const std::string&, std::string, bool) =
      &plinth::includes;
    [[maybe_unused]] bool (*isAbsolutePath)(const std::string&) = &plinth::isAbsolutePath;
    [[maybe_unused]] bool (*isURL)(const std::string&) = &plinth::isURL;
    [[maybe_unused]] Strings (*unique_sv)(Strings) = &plinth::unique_sv;
    [[maybe_unused]] std::string (*flatten)(Strings) = &plinth::flatten;
    [[maybe_unused]] char** (*toArgv)(const Strings&) = &plinth::toArgv;
    // The ellipsis belongs to the type. Arguments after the format are not converted to any
    // declared type, so a std::string has to be passed as c_str() to suit %s.
    [[maybe_unused]] std::string (*sprintf)(const char*, ...) = &plinth::sprintf;
    [[maybe_unused]] std::wstring (*string2wstring)(std::string) = &plinth::string2wstring;
    [[maybe_unused]] std::string (*wstring2string)(std::wstring) = &plinth::wstring2string;
    // Defaults as callers leave them out.
    plinth::split("a, b", ",");
    // Strings is spelled out because a bare {} could become an empty vector or an empty
    // std::string, leaving the two overloads ambiguous. The literal in the next call converts to
    // std::string but not to a vector, so it selects the text form.
    plinth::includes(Strings{}, "a");
    plinth::includes("a,b", "a");
    double rate = 0;
    plinth::stringTo(rate, "1.5");
    [[maybe_unused]] std::string text = plinth::otos(1.5);
  }

  void time()
  {
    using plinth::TimeValue;
    // Read as seconds and microseconds, 1 and 500000 give 1.5 s, the same span as fromDouble
    // below. The difference of the two is then 0 and the sum 3 s.
    TimeValue fromParts(1, 500000);
    TimeValue fromDouble(1.5);
    // Copy initialisation needs a conversion to double that is not explicit; marking the operator
    // explicit would break this line.
    [[maybe_unused]] double seconds = fromDouble;
    // Taken by constant reference and const: callable on any value.
    [[maybe_unused]] TimeValue difference = fromDouble - fromParts;
    [[maybe_unused]] TimeValue sum = fromDouble + fromParts;
    // The double parameter separates this from copy assignment. The result is a TimeValue by
    // value, so a chained use works on a copy and not on the object assigned to.
    [[maybe_unused]] TimeValue (TimeValue::*assign)(double) = &TimeValue::operator=;
    [[maybe_unused]] void (TimeValue::*normalize)() = &TimeValue::normalize;
    [[maybe_unused]] int (TimeValue::*sign)() const = &TimeValue::sign;
    [[maybe_unused]] std::int32_t (TimeValue::*sec)() const = &TimeValue::sec;
    [[maybe_unused]] std::int32_t (TimeValue::*usec)() const = &TimeValue::usec;

    [[maybe_unused]] TimeValue (*now)() = &plinth::gettimeofday;
    [[maybe_unused]] int (*sleep)(TimeValue) = &plinth::sleep;
    [[maybe_unused]] int (*usleep)(unsigned int) = &plinth::usleep;

    using plinth::TimeMeasure;
    TimeMeasure measure(100);
    [[maybe_unused]] void (TimeMeasure::*tick)() = &TimeMeasure::tick;
    [[maybe_unused]] void (TimeMeasure::*tack)() = &TimeMeasure::tack;
    [[maybe_unused]] TimeValue& (TimeMeasure::*interval)() = &TimeMeasure::interval;
    [[maybe_unused]] unsigned long (TimeMeasure::*count)() const = &TimeMeasure::count;
    [[maybe_unused]] void (TimeMeasure::*reset)() = &TimeMeasure::reset;
    // const: statistics of a recorder held as const.
    [[maybe_unused]] bool (TimeMeasure::*stats)(double&, double&, double&, double&) const =
      &TimeMeasure::getStatistics;
    // Shares its name with the form above, which fills four doubles and reports through a bool.
    // This one hands back a structure by value and has no separate success flag.
    [[maybe_unused]] TimeMeasure::Statistics (TimeMeasure::*statistics)() const =
      &TimeMeasure::getStatistics;
  }

  void locks()
  {
    plinth::Mutex unnamed;
    plinth::Mutex named("author");
    [[maybe_unused]] void (plinth::Mutex::*lock)() = &plinth::Mutex::lock;
    [[maybe_unused]] void (plinth::Mutex::*unlock)() = &plinth::Mutex::unlock;
    {
      // The inner braces end the guard's life before the condition variable is built on the same
      // mutex.
      plinth::Guard<plinth::Mutex> guard(unnamed);
    }
    // Declared after the mutex it refers to, so it is destroyed first; locals go in reverse order
    // of declaration.
    plinth::Condition<plinth::Mutex> cond(unnamed);
    [[maybe_unused]] bool (plinth::Condition<plinth::Mutex>::*wait)() =
      &plinth::Condition<plinth::Mutex>::wait;
    [[maybe_unused]] bool (plinth::Condition<plinth::Mutex>::*waitFor)(std::int32_t, std::int32_t) =
      &plinth::Condition<plinth::Mutex>::wait;
    [[maybe_unused]] void (plinth::Condition<plinth::Mutex>::*signal)() =
      &plinth::Condition<plinth::Mutex>::signal;
  }

  // Overrides the three virtual operations and adds two plain methods for tasks() to pass as
  // member pointers: cycle, whose int result suits TaskFunc, and work, whose void result suits a
  // timer listener. If a virtual's parameters or result change in the base, override turns the
  // mismatch into an error.
  class AuthorTask : public plinth::Task
  {
  public:
    // The qualified call bypasses virtual dispatch. A bare open(args) would call this override
    // again without end.
    int open(void* args) override { return plinth::Task::open(args); }
    int close(unsigned long flags) override { return plinth::Task::close(flags); }
    int svc() override { return 0; }
    void work() {}
    int cycle() { return 0; }
  };

  void tasks()
  {
    using plinth::Task;
    [[maybe_unused]] int (Task::*activate)() = &Task::activate;
    [[maybe_unused]] int (Task::*wait)() = &Task::wait;
    [[maybe_unused]] int (Task::*suspend)() = &Task::suspend;
    [[maybe_unused]] int (Task::*resume)() = &Task::resume;
    [[maybe_unused]] void (Task::*reset)() = &Task::reset;
    [[maybe_unused]] void (Task::*finalize)() = &Task::finalize;
    // An ordinary function pointer, not a member pointer, so svc_run must be static. Its void*
    // parameter is the only way for it to learn which object it serves.
    [[maybe_unused]] unsigned int (*svc_run)(void*) = &Task::svc_run;

    using plinth::PeriodicTask;
    // The P suffix keeps these locals apart from the Task pointers above, which already use the
    // plain names in this scope.
    [[maybe_unused]] int (PeriodicTask::*activateP)() = &PeriodicTask::activate;
    [[maybe_unused]] void (PeriodicTask::*finalizeP)() = &PeriodicTask::finalize;
    [[maybe_unused]] int (PeriodicTask::*suspendP)() = &PeriodicTask::suspend;
    [[maybe_unused]] int (PeriodicTask::*resumeP)() = &PeriodicTask::resume;
    [[maybe_unused]] void (PeriodicTask::*signal)() = &PeriodicTask::signal;
    [[maybe_unused]] bool (PeriodicTask::*setTask)(plinth::TaskFuncBase*, bool) =
      &PeriodicTask::setTask;
    [[maybe_unused]] void (PeriodicTask::*setPeriodTv)(const plinth::TimeValue&) =
      &PeriodicTask::setPeriod;
    [[maybe_unused]] void (PeriodicTask::*setPeriodD)(double) = &PeriodicTask::setPeriod;
    [[maybe_unused]] void (PeriodicTask::*executionMeasure)(bool) = &PeriodicTask::executionMeasure;
    [[maybe_unused]] void (PeriodicTask::*executionMeasureCount)(int) =
      &PeriodicTask::executionMeasureCount;
    [[maybe_unused]] void (PeriodicTask::*periodicMeasure)(bool) = &PeriodicTask::periodicMeasure;
    [[maybe_unused]] void (PeriodicTask::*periodicMeasureCount)(int) =
      &PeriodicTask::periodicMeasureCount;

    // Creating the object requires a default constructor in Task and no pure virtual left open. It
    // is declared before func and timer, which receive its address, and so outlives both.
    AuthorTask author;
    plinth::TaskFunc<AuthorTask> func(&author, &AuthorTask::cycle);
    [[maybe_unused]] int once = func();

    using plinth::Timer;
    plinth::TimeValue tick(0, 100000);
    Timer timer(tick);
    [[maybe_unused]] void (Timer::*start)() = &Timer::start;
    [[maybe_unused]] void (Timer::*stop)() = &Timer::stop;
    [[maybe_unused]] void (Timer::*invoke)() = &Timer::invoke;
    // ListenerBase is written without a namespace and is found at global scope, unlike Timer and
    // TimeValue. Moving it into plinth would break this type.
    [[maybe_unused]] ListenerBase* (Timer::*registerListener)(ListenerBase*, plinth::TimeValue) =
      &Timer::registerListener;
    [[maybe_unused]] bool (Timer::*unregisterListener)(ListenerBase*) = &Timer::unregisterListener;
    // The class and the method come from the arguments, so a caller names no template parameter.
    // The returned pointer has the type unregisterListener takes, which lets it serve as the
    // handle for removal.
    [[maybe_unused]] ListenerBase* listener =
      timer.registerListenerObj(&author, &AuthorTask::work, tick);
  }

  void libraries()
  {
    using plinth::DynamicLib;
    DynamicLib none(0);
    [[maybe_unused]] int (DynamicLib::*open)(const char*, int, int) = &DynamicLib::open;
    [[maybe_unused]] int (DynamicLib::*close)() = &DynamicLib::close;
    [[maybe_unused]] void* (DynamicLib::*symbol)(const char*) = &DynamicLib::symbol;
    [[maybe_unused]] const char* (DynamicLib::*error)() const = &DynamicLib::error;

    [[maybe_unused]] int (*launch_shell)(std::string) = &plinth::launch_shell;
    [[maybe_unused]] int (*daemon)(int, int) = &plinth::daemon;
    [[maybe_unused]] bool (*dest_to_endpoint)(std::string, std::string&) =
      &plinth::dest_to_endpoint;
    [[maybe_unused]] int (*getpid)() = &plinth::getpid;
    [[maybe_unused]] char* (*getenv)(const char*) = &plinth::getenv;

    plinth::UUID_Generator generator;
    generator.init();
    // The caller owns the generated object and ends it with delete below, so it must be a single
    // object from new. The generator is initialised before the first request.
    plinth::UUID* uuid = generator.generateUUID(2, 1);
    [[maybe_unused]] const char* (plinth::UUID::*to_string)() = &plinth::UUID::to_string;
    delete uuid;
    // The length is passed separately, so the data may contain zero bytes and needs no terminator.
    [[maybe_unused]] unsigned short (*crc16)(const char*, std::size_t) = &plinth::crc16;
    [[maybe_unused]] std::uint32_t (*crc32)(const char*, std::size_t) = &plinth::crc32;

    [[maybe_unused]] int (*uname)(plinth::utsname*) = &plinth::uname;
    [[maybe_unused]] plinth::DIR* (*opendir)(const char*) = &plinth::opendir;
    [[maybe_unused]] plinth::dirent* (*readdir)(plinth::DIR*) = &plinth::readdir;
    [[maybe_unused]] int (*closedir)(plinth::DIR*) = &plinth::closedir;
    // Returns a std::string and takes constant text, unlike the POSIX basename, which takes and
    // returns char* and may modify its argument.
    [[maybe_unused]] std::string (*basename)(const char*) = &plinth::basename;
    [[maybe_unused]] Strings (*filelist)(const char*, const char*) = &plinth::filelist;
  }

  // The virtual destructor is required because factories() handles a Square through a Shape
  // pointer; deleting it that way would otherwise be undefined.
  struct Shape
  {
    virtual ~Shape() = default;
  };
  struct Square : Shape
  {
  };

  void factories()
  {
    using ShapeFactory = plinth::GlobalFactory<Shape>;
    ShapeFactory& factory = ShapeFactory::instance();
    // Both templates are instantiated for the same pair of types and passed as functions, so
    // objects made under this identifier are destroyed by matching code. Square must stay
    // convertible to Shape.
    factory.addFactory("square", plinth::Creator<Shape, Square>, plinth::Destructor<Shape, Square>);
    [[maybe_unused]] bool has = factory.hasFactory("square");
    [[maybe_unused]] std::vector<std::string> ids = factory.getIdentifiers();
    Shape* shape = factory.createObject("square");
    factory.deleteObject("square", shape);
    factory.deleteObject(shape);
    factory.removeFactory("square");
  }

  void logging(std::streambuf* target)
  {
    plinth::log_streambuf<char> buffer;
    buffer.addStream(target, true);
    // The stream receives the buffer's address, so the buffer is declared first and is destroyed
    // after the stream.
    plinth::log_stream<char> log(&buffer, 0, 10, 5);
    [[maybe_unused]] bool (plinth::log_stream<char>::*setLevel)(int) =
      &plinth::log_stream<char>::setLevel;
    [[maybe_unused]] bool (plinth::log_stream<char>::*isValid)(int) const =
      &plinth::log_stream<char>::isValid;
    [[maybe_unused]] void (plinth::log_stream<char>::*lock)() = &plinth::log_stream<char>::lock;
    [[maybe_unused]] void (plinth::log_stream<char>::*unlock)() = &plinth::log_stream<char>::unlock;
    // Called through the class and not an object, so the locking switch is static and not a
    // setting of one stream.
    plinth::log_stream<char>::enableLock();
    plinth::log_stream<char>::disableLock();
    log.level(5) << "text" << std::endl;

    // A writable array is needed because a string literal does not convert to char*. The list ends
    // with a null pointer as main's argv does, and the count of 1 leaves that entry out.
    char arg0[] = "prog";
    char* argv[] = {arg0, nullptr};
    // In getopt notation "a:b" means that a takes an argument and b does not.
    plinth::GetOpt options(1, argv, "a:b", 0);
    [[maybe_unused]] int option = options();
  }
}
