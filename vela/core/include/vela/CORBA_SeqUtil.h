#ifndef VELA_CORBA_SEQUTIL_H
#define VELA_CORBA_SEQUTIL_H

// Searching, growing, shrinking and walking IDL sequences, which the
// framework keeps as they are handed out through CORBA operations (ports,
// execution contexts, connector profiles, name-value lists ...). Each user
// instantiates these with its own sequence type and its own predicate or
// visitor; predicates and visitors are passed and returned by value.
//
// Element ownership follows the ORB's sequence rules: a structure is copied;
// a plain object-reference pointer given to push_back is handed over to the
// sequence (pass a duplicate to keep using it); a reference holder or another
// sequence's element leaves the sequence with a duplicate of its own.
//
// No locks: the object that owns a sequence guards it. Exceptions from a
// predicate, a visitor or the ORB reach the caller.

#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

namespace CORBA_SeqUtil
{
  // Calls f on every element in index order; returns f with what it gathered.
  template <class CorbaSequence, class Functor>
  Functor for_each(CorbaSequence& seq, Functor f)
  {
    const CORBA::ULong len = seq.length();
    for (CORBA::ULong i = 0; i < len; ++i)
      {
        f(seq[i]);
      }
    return f;
  }

  // The index of the first element f accepts, -1 when none does.
  template <class CorbaSequence, class Functor>
  CORBA::Long find(const CorbaSequence& seq, Functor f)
  {
    const CORBA::ULong len = seq.length();
    for (CORBA::ULong i = 0; i < len; ++i)
      {
        if (f(seq[i]))
          {
            return static_cast<CORBA::Long>(i);
          }
      }
    return -1;
  }

  template <class CorbaSequence, class SequenceElement>
  void push_back(CorbaSequence& seq, SequenceElement elem)
  {
    const CORBA::ULong len = seq.length();
    seq.length(len + 1);
    seq[len] = elem;
  }

  // Appends every element of seq2 to seq1, in order; seq2 is unchanged.
  template <class CorbaSequence>
  void push_back_list(CorbaSequence& seq1, const CorbaSequence& seq2)
  {
    const CORBA::ULong len1 = seq1.length();
    const CORBA::ULong len2 = seq2.length();
    seq1.length(len1 + len2);
    for (CORBA::ULong i = 0; i < len2; ++i)
      {
        seq1[len1 + i] = seq2[i];
      }
  }

  // Removes the element at index and closes the gap; an index at or beyond
  // the length changes nothing.
  template <class CorbaSequence>
  void erase(CorbaSequence& seq, CORBA::ULong index)
  {
    const CORBA::ULong len = seq.length();
    if (index >= len)
      {
        return;
      }
    for (CORBA::ULong i = index; i + 1 < len; ++i)
      {
        seq[i] = seq[i + 1];
      }
    seq.length(len - 1);
  }

  // Removes the first element f accepts, if any.
  template <class CorbaSequence, typename Functor>
  void erase_if(CorbaSequence& seq, Functor f)
  {
    const CORBA::Long index = find(seq, f);
    if (index < 0)
      {
        return;
      }
    erase(seq, static_cast<CORBA::ULong>(index));
  }

  template <class CorbaSequence>
  void clear(CorbaSequence& seq)
  {
    seq.length(0);
  }

  // The stringified form of every reference, in index order; a nil
  // reference gives the ORB's text for nil.
  template <class CorbaRefSequence>
  std::vector<std::string> refToVstring(const CorbaRefSequence& objlist)
  {
    // The process has one ORB; initialising again without arguments hands
    // back that same ORB.
    int argc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
    std::vector<std::string> iorlist;
    const CORBA::ULong len = objlist.length();
    iorlist.reserve(len);
    for (CORBA::ULong i = 0; i < len; ++i)
      {
        CORBA::String_var str = orb->object_to_string(objlist[i]);
        iorlist.emplace_back(str.in());
      }
    return iorlist;
  }
} // namespace CORBA_SeqUtil

#endif
