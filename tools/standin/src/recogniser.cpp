#include "recogniser.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "language_model.hpp"

namespace standin {
namespace {

static_assert(std::is_same_v<mfcc_t, float>, "the saved cepstral mean is kept as float");

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void add_sentence(std::string& transcript, const char* hyp) {
  if (hyp == nullptr || *hyp == '\0') return;
  if (!transcript.empty()) transcript += ' ';
  transcript += hyp;
  transcript += '.';
}

}  // namespace

Recogniser::Recogniser(RecogniserOptions options) : options_(std::move(options)) {
  // pocketsphinx writes its progress to stderr by default; the stand-in's
  // output stays readable without it.
  err_set_logfp(nullptr);
}

Recogniser::~Recogniser() {
  std::lock_guard lock(mutex_);
  for (auto& d : idle_) ps_free(d.ps);
}

std::string Recogniser::prepare_clinical_model() {
  if (options_.corpus_file.empty()) return {};
  auto utterances = read_corpus(read_file(options_.corpus_file));
  std::filesystem::create_directories(options_.work_dir);
  auto path = (std::filesystem::path(options_.work_dir) / "clinical.arpa").string();
  // Other stand-ins may share the folder: each writes its own file and
  // renames it into place.
  auto tmp = path + "." + std::to_string(getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << build_arpa(utterances);
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, path);
  return path;
}

Recogniser::Decoder Recogniser::create_decoder() {
  const std::string hmm = options_.model_dir + "/en-us";
  const std::string dict = options_.model_dir + "/cmudict-en-us.dict";
  const std::string general_lm = options_.model_dir + "/en-us.lm.bin";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict",
                                 dict.c_str(), nullptr);
  if (config == nullptr) throw std::runtime_error("pocketsphinx rejected its configuration");
  ps_decoder_t* ps = ps_init(config);
  if (ps == nullptr) {
    cmd_ln_free_r(config);
    throw std::runtime_error("pocketsphinx could not load the model in " + options_.model_dir);
  }

  if (!options_.extra_dict.empty()) {
    std::istringstream lines(read_file(options_.extra_dict));
    for (std::string line; std::getline(lines, line);) {
      auto space = line.find(' ');
      if (line.empty() || line.front() == '#' || space == std::string::npos) continue;
      std::string word = line.substr(0, space);
      if (ps_lookup_word(ps, word.c_str()) == nullptr) {
        ps_add_word(ps, word.c_str(), line.substr(space + 1).c_str(), FALSE);
      }
    }
  }

  logmath_t* lmath = ps_get_logmath(ps);
  ngram_model_t* general = ngram_model_read(config, general_lm.c_str(), NGRAM_AUTO, lmath);
  if (general == nullptr) {
    ps_free(ps);
    cmd_ln_free_r(config);
    throw std::runtime_error("cannot load " + general_lm);
  }
  ngram_model_t* lm = general;
  std::string arpa;
  {
    std::lock_guard lock(mutex_);
    arpa = clinical_arpa_;
  }
  if (!arpa.empty()) {
    ngram_model_t* clinical = ngram_model_read(config, arpa.c_str(), NGRAM_ARPA, lmath);
    if (clinical == nullptr) {
      ngram_model_free(general);
      ps_free(ps);
      cmd_ln_free_r(config);
      throw std::runtime_error("cannot load " + arpa);
    }
    ngram_model_t* models[] = {general, clinical};
    char general_name[] = "general";
    char clinical_name[] = "clinical";
    char* names[] = {general_name, clinical_name};
    const float32 weights[] = {1.0f - options_.clinical_weight, options_.clinical_weight};
    lm = ngram_model_set_init(config, models, names, weights, 2);
    // The set holds its own references to both models.
    ngram_model_free(general);
    ngram_model_free(clinical);
  }
  ps_set_lm(ps, "mixed", lm);
  ngram_model_free(lm);  // the search holds its own reference
  ps_set_search(ps, "mixed");
  cmd_ln_free_r(config);
  Decoder d{ps, {}};
  cmn_t* cmn = ps_get_feat(ps)->cmn_struct;
  d.initial_mean.resize(size_t(cmn->veclen));
  cmn_live_get(cmn, d.initial_mean.data());
  return d;
}

Recogniser::Decoder Recogniser::acquire() {
  std::unique_lock lock(mutex_);
  if (!clinical_ready_) {
    // Built once, under the lock, so that concurrent first uploads agree.
    clinical_arpa_ = prepare_clinical_model();
    clinical_ready_ = true;
  }
  while (idle_.empty() && created_ >= options_.max_decoders) idle_changed_.wait(lock);
  if (!idle_.empty()) {
    Decoder d = idle_.back();
    idle_.pop_back();
    return d;
  }
  ++created_;
  lock.unlock();
  try {
    return create_decoder();
  } catch (...) {
    lock.lock();
    --created_;
    idle_changed_.notify_one();
    throw;
  }
}

void Recogniser::release(Decoder decoder) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(decoder));
  }
  idle_changed_.notify_one();
}

void Recogniser::warm_up() { release(acquire()); }

std::string Recogniser::recognise(const std::vector<int16_t>& samples) {
  if (samples.empty()) return {};
  // A faint, fixed noise floor (about -56 dBFS). Low-bit-rate MP3 leaves
  // spectral holes that the acoustic model never saw in training and reads as
  // other phones; filled with noise they look like an ordinary quiet room.
  // The generator's seed is fixed, so the same audio gives the same text.
  std::vector<int16_t> audio(samples);
  std::mt19937 noise_source(0x5eed);
  std::normal_distribution<double> noise(0.0, options_.noise_floor);
  for (auto& v : audio) v = int16_t(std::clamp(std::lround(v + noise(noise_source)), -32768L, 32767L));

  Decoder decoder = acquire();
  ps_decoder_t* ps = decoder.ps;
  // Each upload is a stream of its own: the noise and channel estimates of
  // earlier uploads must not colour this one.
  ps_start_stream(ps);
  cmn_live_set(ps_get_feat(ps)->cmn_struct, decoder.initial_mean.data());
  std::string transcript;
  // Pauses split the audio into utterances, as a live decoder would; each is
  // decoded with its own end so that long recordings stay cheap to search.
  constexpr size_t kChunk = 2048;
  ps_start_utt(ps);
  bool in_utterance = false;
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    size_t n = std::min(kChunk, audio.size() - at);
    ps_process_raw(ps, audio.data() + at, n, FALSE, FALSE);
    bool speech = ps_get_in_speech(ps) != 0;
    if (speech && !in_utterance) in_utterance = true;
    if (!speech && in_utterance) {
      ps_end_utt(ps);
      add_sentence(transcript, ps_get_hyp(ps, nullptr));
      ps_start_utt(ps);
      in_utterance = false;
    }
  }
  ps_end_utt(ps);
  add_sentence(transcript, ps_get_hyp(ps, nullptr));
  release(std::move(decoder));
  return transcript;
}

}  // namespace standin
